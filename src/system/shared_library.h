#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "system/error.h"

// A shared library opened on first use without losing the compiler's help. Each entry point is
// a pointer typed from the library's own header and named as the function with "sym_" before it;
// callers call sym_x(...) exactly as they would call x(...), and a caller that forgets the
// prefix fails to link, since the program is not linked with the library.
//
//   ZC_DLSYM_PROTOTYPE(curl_easy_init);   (in the loader's header: sym_curl_easy_init, null
//                                          until the table is resolved)
//   OpenSharedLibrary("libcurl.so.4", {ZC_DLSYM_ARG(curl_easy_init), ...})
//
// Each library also gets a note in the program, ZC_ELF_NOTE_DLOPEN: the ELF note packaging tools
// read to learn which libraries a program opens this way (type 0x407c0c0a of owner "FDO", a JSON
// list of {feature, description, priority, soname}), as they read the libraries it is linked with.
#define ZC_DLSYM_PROTOTYPE(symbol) inline decltype(&::symbol) sym_##symbol = nullptr
#define ZC_DLSYM_ARG(symbol) ::zelkora::system::SharedSymbol(sym_##symbol, #symbol)

#define ZC_ELF_NOTE_DLOPEN(feature, description, soname)                                 \
  ZC_ELF_NOTE_DLOPEN_JSON("[{\"feature\":\"" feature "\",\"description\":\"" description \
                          "\",\"priority\":\"required\",\"soname\":[\"" soname "\"]}]",  \
                          ZC_ELF_NOTE_NAME(zc_dlopen_note_, __LINE__))
#define ZC_ELF_NOTE_NAME(prefix, line) ZC_ELF_NOTE_NAME_(prefix, line)
#define ZC_ELF_NOTE_NAME_(prefix, line) prefix##line
// "used" keeps the note from the compiler, "retain" from the linker's removal of unused sections.
#define ZC_ELF_NOTE_DLOPEN_JSON(json, variable)                                             \
  [[gnu::used, gnu::retain, gnu::section(".note.dlopen")]] alignas(4) static const struct { \
    std::uint32_t name_size, description_size, type;                                        \
    char name[4];                                                                           \
    alignas(4) char description[sizeof(json)];                                              \
  } variable = {4, sizeof(json), 0x407c0c0a, "FDO", json}

namespace zelkora::system {

// One entry of a library's table: the symbol's name and the pointer its address goes to.
class SharedSymbol {
 public:
  template <class F>
  SharedSymbol(F*& pointer, const char* name)
      : name_(name), pointer_(&pointer), assign_([](void* to, void* address) {
          *static_cast<F**>(to) = reinterpret_cast<F*>(address);
        }) {}

  const char* name() const { return name_; }
  void Assign(void* address) const { assign_(pointer_, address); }

 private:
  const char* name_;
  void* pointer_;
  void (*assign_)(void* to, void* address);
};

// Opens `file` and resolves every symbol of `table`, all or none: the pointers are set only when
// each symbol is there. Errors: "cannot load <file>: <why>", "<file> lacks <symbol>". The library
// stays loaded for the rest of the process.
Status OpenSharedLibrary(const std::string& file, std::initializer_list<SharedSymbol> table);

}  // namespace zelkora::system
