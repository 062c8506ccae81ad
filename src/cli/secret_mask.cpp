/*
 * Hides secret option values in the process's own argument vector, using the positions the parser
 * reports; SecretMasker packages that step as a callback holding the `argv` pointer itself, which
 * must stay valid until it runs.
 */
#include "cli/secret_mask.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zelkora::cli {

namespace {

constexpr std::string_view kSecretOptions[] = {"key", "proxy-password", "repo-password", "token"};

}  // namespace

bool IsSecretOption(const std::string& name) {
  return std::find(std::begin(kSecretOptions), std::end(kSecretOptions), name) !=
         std::end(kSecretOptions);
}

void MaskSecretValues(int argc, char** argv, const std::vector<TakenValue>& taken) {
  for (const TakenValue& value : taken) {
    if (!IsSecretOption(value.option) || value.argument + 1 >= static_cast<std::size_t>(argc))
      continue;
    char* text = argv[value.argument + 1];
    const std::size_t length = std::strlen(text);
    // An offset of 8 in "--token=abc" turns the last three bytes into asterisks; the test keeps
    // the subtraction from wrapping.
    if (value.offset < length) std::memset(text + value.offset, '*', length - value.offset);
  }
}

ValuesTaken SecretMasker(int argc, char** argv) {
  return
      [argc, argv](const std::vector<TakenValue>& taken) { MaskSecretValues(argc, argv, taken); };
}

}  // namespace zelkora::cli
