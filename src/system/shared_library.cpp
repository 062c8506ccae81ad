/*
 * Loads a shared library and binds a table of its symbols all or nothing: every address is looked
 * up before the first is assigned.
 */
#include "system/shared_library.h"

#include <dlfcn.h>

#include <vector>

namespace zelkora::system {

Status OpenSharedLibrary(const std::string& file, std::initializer_list<SharedSymbol> table) {
  // RTLD_LOCAL: the library's symbols never stand in for another library's of the same name.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Fail("cannot load " + file + ": " + (why != nullptr ? why : "unknown error"));
  }
  std::vector<void*> addresses;
  addresses.reserve(table.size());
  for (const SharedSymbol& symbol : table) {
    void* address = dlsym(library, symbol.name());
    if (address == nullptr) {
      dlclose(library);
      return Fail(file + " lacks " + symbol.name());
    }
    addresses.push_back(address);
  }
  auto address = addresses.begin();
  // Same table order as the lookups, so each address meets its symbol.
  for (const SharedSymbol& symbol : table) symbol.Assign(*address++);
  // The handle is deliberately not closed: the assigned addresses point into the library.
  return {};
}

}  // namespace zelkora::system
