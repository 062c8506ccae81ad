// Compiled on its own by the CurlTypeCheck tests (tests/CMakeLists.txt), once per case: the right
// argument types compile, and each wrong one stops the build with the check's message.
#include <cstddef>

#include "cloud/curl_library.h"

namespace {

std::size_t WithoutUserPointer(char*, std::size_t, std::size_t) { return 0; }

[[maybe_unused]] void Calls(CURL* h) {
#if defined(CASE_right_types)
  long code = 0;
  curl_off_t when = 0;
  curl_slist* list = nullptr;
  sym_curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  sym_curl_easy_setopt(h, CURLOPT_URL, "https://cloud.example");
  sym_curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  sym_curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  sym_curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1});
  sym_curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code);
  sym_curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &when);
#elif defined(CASE_int_for_long)
  sym_curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1);
#elif defined(CASE_long_for_string)
  sym_curl_easy_setopt(h, CURLOPT_URL, 1L);
#elif defined(CASE_string_for_list)
  sym_curl_easy_setopt(h, CURLOPT_HTTPHEADER, "Accept: */*");
#elif defined(CASE_wrong_callback)
  sym_curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WithoutUserPointer);
#elif defined(CASE_int_for_long_info)
  int code = 0;
  sym_curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code);
#endif
}

}  // namespace
