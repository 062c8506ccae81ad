/*
 * Loads libcurl at run time, binds the functions the client needs and runs the library's global
 * set-up. All of it happens in the initialiser of one static, so threads arriving together wait
 * for a single attempt, and a failure is kept for the life of the process.
 */
#include "cloud/curl_library.h"

#include <string>

namespace zelkora::cloud {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";
ZC_ELF_NOTE_DLOPEN("cloud", "HTTPS exchanges with the cloud and the registry, the proxy probe",
                   "libcurl.so.4");

}  // namespace

Status LoadLibcurl() {
  static const Status loaded = []() -> Status {
    auto opened = system::OpenSharedLibrary(
        kLibrary,
        {ZC_DLSYM_ARG(curl_easy_cleanup), ZC_DLSYM_ARG(curl_easy_duphandle),
         ZC_DLSYM_ARG(curl_easy_getinfo), ZC_DLSYM_ARG(curl_easy_init),
         ZC_DLSYM_ARG(curl_easy_perform), ZC_DLSYM_ARG(curl_easy_setopt),
         ZC_DLSYM_ARG(curl_easy_strerror), ZC_DLSYM_ARG(curl_free), ZC_DLSYM_ARG(curl_global_init),
         ZC_DLSYM_ARG(curl_slist_append), ZC_DLSYM_ARG(curl_slist_free_all), ZC_DLSYM_ARG(curl_url),
         ZC_DLSYM_ARG(curl_url_cleanup), ZC_DLSYM_ARG(curl_url_get), ZC_DLSYM_ARG(curl_url_set),
         ZC_DLSYM_ARG(curl_url_strerror)});
    // Initialisation goes through a pointer resolved just above, so a failed load must return
    // first.
    if (!opened) return opened;
    // Once, before any handle exists and while no other thread uses libcurl.
    if (sym_curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return Fail(std::string(kLibrary) + " cannot be initialised");
    return {};
  }();
  return loaded;
}

}  // namespace zelkora::cloud
