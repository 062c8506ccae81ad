#pragma once

#include <curl/curl.h>

#include <type_traits>

#include "system/error.h"
#include "system/shared_library.h"

// libcurl is opened on first use rather than at start, so the commands that never talk to the
// network do not pay for loading it and the many libraries it pulls in. The client calls the
// entry points below as sym_curl_x(...), after LoadLibcurl() succeeded.
ZC_DLSYM_PROTOTYPE(curl_easy_cleanup);
ZC_DLSYM_PROTOTYPE(curl_easy_duphandle);
ZC_DLSYM_PROTOTYPE(curl_easy_getinfo);
ZC_DLSYM_PROTOTYPE(curl_easy_init);
ZC_DLSYM_PROTOTYPE(curl_easy_perform);
ZC_DLSYM_PROTOTYPE(curl_easy_setopt);
ZC_DLSYM_PROTOTYPE(curl_easy_strerror);
ZC_DLSYM_PROTOTYPE(curl_free);
ZC_DLSYM_PROTOTYPE(curl_global_init);
ZC_DLSYM_PROTOTYPE(curl_slist_append);
ZC_DLSYM_PROTOTYPE(curl_slist_free_all);
ZC_DLSYM_PROTOTYPE(curl_url);
ZC_DLSYM_PROTOTYPE(curl_url_cleanup);
ZC_DLSYM_PROTOTYPE(curl_url_get);
ZC_DLSYM_PROTOTYPE(curl_url_set);
ZC_DLSYM_PROTOTYPE(curl_url_strerror);

namespace zelkora::cloud {

// Opens libcurl.so.4, resolves every sym_curl_* above and initialises the library, once; later
// calls give the first call's answer. Errors: "cannot load libcurl.so.4: <why>", "libcurl.so.4
// lacks <symbol>", "libcurl.so.4 cannot be initialised".
Status LoadLibcurl();

// curl.h checks the arguments of curl_easy_setopt and curl_easy_getinfo at compile time for C
// only; these checks keep that help for C++ callers of the two variadic entry points.
namespace curl_check {

// The exact type of each callback option the program may set; void for the others.
template <CURLoption option>
struct Callback {
  using type = void;
};
#define ZC_CURL_CALLBACK(option, callback) \
  template <>                              \
  struct Callback<option> {                \
    using type = callback;                 \
  }
ZC_CURL_CALLBACK(CURLOPT_WRITEFUNCTION, curl_write_callback);
ZC_CURL_CALLBACK(CURLOPT_HEADERFUNCTION, curl_write_callback);
ZC_CURL_CALLBACK(CURLOPT_READFUNCTION, curl_read_callback);
ZC_CURL_CALLBACK(CURLOPT_XFERINFOFUNCTION, curl_xferinfo_callback);
ZC_CURL_CALLBACK(CURLOPT_DEBUGFUNCTION, curl_debug_callback);
ZC_CURL_CALLBACK(CURLOPT_SSL_CTX_FUNCTION, curl_ssl_ctx_callback);
ZC_CURL_CALLBACK(CURLOPT_SOCKOPTFUNCTION, curl_sockopt_callback);
ZC_CURL_CALLBACK(CURLOPT_OPENSOCKETFUNCTION, curl_opensocket_callback);
ZC_CURL_CALLBACK(CURLOPT_CLOSESOCKETFUNCTION, curl_closesocket_callback);
ZC_CURL_CALLBACK(CURLOPT_SEEKFUNCTION, curl_seek_callback);
ZC_CURL_CALLBACK(CURLOPT_PREREQFUNCTION, curl_prereq_callback);
#undef ZC_CURL_CALLBACK

constexpr bool TakesList(CURLoption option) {
  switch (option) {
    case CURLOPT_HTTPHEADER:
    case CURLOPT_PROXYHEADER:
    case CURLOPT_RESOLVE:
    case CURLOPT_CONNECT_TO:
    case CURLOPT_QUOTE:
    case CURLOPT_POSTQUOTE:
    case CURLOPT_PREQUOTE:
    case CURLOPT_HTTP200ALIASES:
    case CURLOPT_MAIL_RCPT:
    case CURLOPT_TELNETOPTIONS:
      return true;
    default:
      return false;
  }
}

// True when `option` takes a `Value`, by the type curl.h gives its number's range (long,
// object pointer, function pointer, curl_off_t, blob), the list options' curl_slist and each
// callback's own function type.
template <CURLoption option, class Value>
constexpr bool SetoptTakes() {
  using V = std::decay_t<Value>;
  constexpr bool null = std::is_null_pointer_v<V>;
  if constexpr (option < CURLOPTTYPE_OBJECTPOINT) {
    return std::is_same_v<V, long>;
  } else if constexpr (option < CURLOPTTYPE_FUNCTIONPOINT) {
    if constexpr (TakesList(option)) return null || std::is_same_v<V, curl_slist*>;
    return null || (std::is_pointer_v<V> && std::is_object_v<std::remove_pointer_t<V>>);
  } else if constexpr (option < CURLOPTTYPE_OFF_T) {
    using C = typename Callback<option>::type;
    if constexpr (!std::is_void_v<C>) return null || std::is_same_v<V, C>;
    return null || (std::is_pointer_v<V> && std::is_function_v<std::remove_pointer_t<V>>);
  } else if constexpr (option < CURLOPTTYPE_BLOB) {
    return std::is_same_v<V, curl_off_t>;
  } else {
    return null || std::is_same_v<V, curl_blob*>;
  }
}

template <CURLoption option, class Value>
constexpr void CheckSetopt() {
  static_assert(SetoptTakes<option, Value>(),
                "curl_easy_setopt: the argument's type is not the one this option takes");
}

// True when `info` writes through an `Out`: a pointer to the type of its CURLINFO_* class.
template <CURLINFO info, class Out>
constexpr bool GetinfoWrites() {
  using P = std::decay_t<Out>;
  if constexpr (!std::is_pointer_v<P>) {
    return false;
  } else {
    using T = std::remove_pointer_t<P>;
    switch (info & CURLINFO_TYPEMASK) {
      case CURLINFO_STRING:
        return std::is_same_v<T, char*> || std::is_same_v<T, const char*>;
      case CURLINFO_LONG:
        return std::is_same_v<T, long>;
      case CURLINFO_DOUBLE:
        return std::is_same_v<T, double>;
      case CURLINFO_SLIST:  // also CURLINFO_PTR
        return std::is_pointer_v<T>;
      case CURLINFO_SOCKET:
        return std::is_same_v<T, curl_socket_t>;
      case CURLINFO_OFF_T:
        return std::is_same_v<T, curl_off_t>;
      default:
        return false;
    }
  }
}

template <CURLINFO info, class Out>
constexpr void CheckGetinfo() {
  static_assert(GetinfoWrites<info, Out>(),
                "curl_easy_getinfo: the argument does not point to the type this information has");
}

}  // namespace curl_check
}  // namespace zelkora::cloud

// The two variadic entry points checked first, then called through their pointers with the
// arguments as they are (the macros do not expand within themselves).
#define sym_curl_easy_setopt(handle, option, value)                        \
  (::zelkora::cloud::curl_check::CheckSetopt<(option), decltype(value)>(), \
   sym_curl_easy_setopt((handle), (option), (value)))
#define sym_curl_easy_getinfo(handle, info, out)                        \
  (::zelkora::cloud::curl_check::CheckGetinfo<(info), decltype(out)>(), \
   sym_curl_easy_getinfo((handle), (info), (out)))
