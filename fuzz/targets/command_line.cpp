// The command line, and the masking of secret option values in the process's visible argument
// list. The first byte chooses the appliance image (its low bit); the rest, cut at NUL bytes,
// are the arguments.
#include "cli/command_line.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/secret_mask.h"
#include "fuzz_support.h"

namespace cli = zelkora::cli;

namespace {

constexpr std::size_t kMaxArguments = 64;

// The argument list the masking works on, as the process's own argv would be.
struct Argv {
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> pointers;

  explicit Argv(const std::vector<std::string>& args) {
    Add(cli::kProgramName);
    for (const std::string& arg : args) Add(arg);
  }
  void Add(const std::string& text) {
    storage.push_back(std::make_unique<char[]>(text.size() + 1));
    std::memcpy(storage.back().get(), text.c_str(), text.size() + 1);
    pointers.push_back(storage.back().get());
  }
  int argc() const { return static_cast<int>(pointers.size()); }
};

// What the parser reported in the current run.
struct Report {
  bool called = false;
  std::vector<cli::TakenValue> taken;
};
Report* current_report = nullptr;
Argv* current_argv = nullptr;

cli::Actions RecordingActions() {
  auto record = [](cli::Options&, const std::vector<std::string>&) -> zelkora::OrFatal<int> {
    return 0;
  };
  // As the program does (SecretMasker), with the report kept for the checks.
  return {record,
          record,
          record,
          record,
          record,
          record,
          [](const std::vector<cli::TakenValue>& taken) {
            current_report->called = true;
            current_report->taken = taken;
            cli::MaskSecretValues(current_argv->argc(), current_argv->pointers.data(), taken);
          },
          record,
          record};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool iso = (data[0] & 1) != 0;
  std::vector<std::string> args;
  if (size > 1) {
    std::string_view rest = zelkora::fuzz::Text(data + 1, size - 1);
    while (args.size() < kMaxArguments) {
      const auto nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }

  Argv argv(args);
  Report report;
  current_argv = &argv;
  current_report = &report;
  cli::Options options;
  std::ostringstream out, err;
  const int status = cli::RunCommandLine(args, iso, options, RecordingActions(), out, err);
  current_argv = nullptr;
  current_report = nullptr;
  ZC_FUZZ_CHECK(status == 0 || status == 1);

  if (!report.called) return 0;
  for (const cli::TakenValue& value : report.taken) {
    // The record points at a real argument...
    ZC_FUZZ_CHECK(value.argument < args.size());
    ZC_FUZZ_CHECK(value.offset <= args[value.argument].size());
    if (!cli::IsSecretOption(value.option)) continue;
    // ...and no byte of a secret value is left in the visible argument list.
    const std::string masked = argv.pointers[value.argument + 1];
    ZC_FUZZ_CHECK(masked.size() == args[value.argument].size());
    for (std::size_t i = value.offset; i < masked.size(); ++i) ZC_FUZZ_CHECK(masked[i] == '*');
  }
  // Every secret the parser stored came from a place the record names, so the masking covered
  // it.
  const std::pair<const char*, const std::string*> secrets[] = {
      {"key", &options.key},
      {"proxy-password", &options.password},
      {"repo-password", &options.repoPass},
      {"token", &options.token}};
  for (const auto& [name, stored] : secrets) {
    if (stored->empty()) continue;
    bool recorded = false;
    for (const cli::TakenValue& value : report.taken)
      recorded = recorded ||
                 (value.option == name && args[value.argument].substr(value.offset) == *stored);
    ZC_FUZZ_CHECK(recorded);
  }
  return 0;
}
