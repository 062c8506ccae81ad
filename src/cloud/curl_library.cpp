// Definitions of the libcurl entry points the HTTPS client uses, forwarding to libcurl.so.4
// opened with dlopen on first use. curl.h's type-checking macros would rename our definitions.
#define CURL_DISABLE_TYPECHECK 1
#include "cloud/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURL* (*easy_duphandle)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  char* (*easy_unescape)(CURL*, const char*, int, int*);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

struct Loaded {
  Api api{};
  std::string error;  // empty when loaded
};

template <class F>
bool Bind(void* library, const char* name, F& target, std::string& error) {
  target = reinterpret_cast<F>(dlsym(library, name));
  if (target == nullptr && error.empty()) error = std::string(kLibrary) + " lacks " + name;
  return target != nullptr;
}

const Loaded& Library() {
  static Loaded loaded = [] {
    Loaded l;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      l.error =
          std::string("cannot load ") + kLibrary + (why != nullptr ? std::string(": ") + why : "");
      return l;
    }
    Api& a = l.api;
    std::string& e = l.error;
    Bind(library, "curl_global_init", a.global_init, e);
    Bind(library, "curl_easy_init", a.easy_init, e);
    Bind(library, "curl_easy_duphandle", a.easy_duphandle, e);
    Bind(library, "curl_easy_setopt", a.easy_setopt, e);
    Bind(library, "curl_easy_perform", a.easy_perform, e);
    Bind(library, "curl_easy_cleanup", a.easy_cleanup, e);
    Bind(library, "curl_easy_getinfo", a.easy_getinfo, e);
    Bind(library, "curl_easy_strerror", a.easy_strerror, e);
    Bind(library, "curl_easy_unescape", a.easy_unescape, e);
    Bind(library, "curl_free", a.free, e);
    Bind(library, "curl_slist_append", a.slist_append, e);
    Bind(library, "curl_slist_free_all", a.slist_free_all, e);
    Bind(library, "curl_url", a.url, e);
    Bind(library, "curl_url_cleanup", a.url_cleanup, e);
    Bind(library, "curl_url_get", a.url_get, e);
    Bind(library, "curl_url_set", a.url_set, e);
    Bind(library, "curl_url_strerror", a.url_strerror, e);
    // Once, before any handle exists and while no other thread uses libcurl.
    if (e.empty() && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      e = std::string(kLibrary) + " cannot be initialised";
    return l;
  }();
  return loaded;
}

const Api* Ready() {
  const Loaded& l = Library();
  return l.error.empty() ? &l.api : nullptr;
}

}  // namespace

namespace zelkora::cloud {

std::optional<std::string> CurlLoadError() {
  const Loaded& l = Library();
  if (l.error.empty()) return std::nullopt;
  return l.error;
}

}  // namespace zelkora::cloud

extern "C" {

CURL* curl_easy_init() {
  const Api* a = Ready();
  return a != nullptr ? a->easy_init() : nullptr;
}

CURL* curl_easy_duphandle(CURL* handle) {
  const Api* a = Ready();
  return a != nullptr ? a->easy_duphandle(handle) : nullptr;
}

// curl.h makes the last named parameter of the two variadic entry points an enum, which clang
// flags for va_start (an enum is promoted when passed); va_start never reads that parameter's
// value, and the signatures are curl's.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Every option takes one argument whose type its number's range tells.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Api* a = Ready();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Function pointers travel as such; any function pointer type round-trips through another.
    rc = a->easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = a->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = a->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Api* a = Ready();
  return a != nullptr ? a->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (const Api* a = Ready(); a != nullptr) a->easy_cleanup(handle);
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Api* a = Ready();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode rc = a->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  const Api* a = Ready();
  return a != nullptr ? a->easy_strerror(code) : "libcurl is not available";
}

char* curl_easy_unescape(CURL* handle, const char* url, int length, int* outlength) {
  const Api* a = Ready();
  return a != nullptr ? a->easy_unescape(handle, url, length, outlength) : nullptr;
}

void curl_free(void* p) {
  if (const Api* a = Ready(); a != nullptr) a->free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Api* a = Ready();
  return a != nullptr ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Api* a = Ready(); a != nullptr) a->slist_free_all(list);
}

CURLU* curl_url() {
  const Api* a = Ready();
  return a != nullptr ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (const Api* a = Ready(); a != nullptr) a->url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const Api* a = Ready();
  return a != nullptr ? a->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const Api* a = Ready();
  return a != nullptr ? a->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  const Api* a = Ready();
  return a != nullptr ? a->url_strerror(code) : "libcurl is not available";
}

}  // extern "C"
