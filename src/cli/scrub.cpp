#include "cli/scrub.h"

#include <cstring>
#include <string_view>

namespace zelkora::cli {

namespace {

constexpr std::string_view kSecretLong[] = {"--key", "--proxy-password", "--repo-password",
                                            "--token"};
constexpr char kSecretShort[] = {'k', 'P', 's', 't'};
// Short options that take no value, so a run of letters goes on past them.
constexpr char kSwitches[] = {'E', 'f', 'h', 'v'};

void Blank(char* text) { std::memset(text, '*', std::strlen(text)); }

}  // namespace

void ScrubSecretArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return;
    if (arg.starts_with("--")) {
      for (auto name : kSecretLong) {
        if (arg == name && i + 1 < argc) {
          Blank(argv[++i]);
        } else if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
          Blank(argv[i] + name.size() + 1);
        }
      }
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') continue;
    // A run of short options: switches may come first; the first letter that takes a value
    // takes the rest of the word, or the next word when it stands last.
    for (size_t j = 1; j < arg.size(); ++j) {
      if (std::memchr(kSwitches, arg[j], sizeof kSwitches) != nullptr) continue;
      if (std::memchr(kSecretShort, arg[j], sizeof kSecretShort) == nullptr) break;
      if (j + 1 < arg.size()) {
        Blank(argv[i] + j + 1 + (arg[j + 1] == '=' ? 1 : 0));
      } else if (i + 1 < argc) {
        Blank(argv[++i]);
      }
      break;
    }
  }
}

}  // namespace zelkora::cli
