#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "system/process.h"

namespace zelkora::system {

// What a secret looks like in a debug line.
inline constexpr const char* kMaskedSecret = "********";

// Texts that must not be shown, and a text with each of them replaced: longer ones first, so that
// one that holds another is replaced whole. Empty values are never kept.
class MaskedValues {
 public:
  void Add(std::string_view value);
  std::string Mask(std::string_view text, std::string_view with) const;

 private:
  std::vector<std::string> values_;  // longest first
};

// The lines of --debug on standard error: each child program and each cloud exchange. Off until
// Enable; every secret the run has noted is masked wherever it stands in a line.
class DebugLog {
 public:
  void Enable(std::ostream& err) { err_ = &err; }
  bool enabled() const { return err_ != nullptr; }
  // An empty value masks nothing.
  void AddSecret(std::string_view value);
  // `text` with every noted secret replaced by kMaskedSecret, longer secrets first.
  std::string Mask(std::string_view text) const;
  // "debug: " and `text`, masked and with its control characters made printable, on its own
  // line; nothing while disabled.
  void Write(std::string_view text) const;

 private:
  std::ostream* err_ = nullptr;
  MaskedValues secrets_;
};

// "run <program> <arguments>", each word masked, then ShellWord.
std::string DebugCommandLine(const DebugLog& log, const CommandSpec& command);

// "<program>: exit status 0, 0.012s": the outcome without anything the child wrote ("exit status
// N", "signal: killed", "not started: <why>") and the time it took, in seconds.
std::string DebugOutcome(const CommandSpec& command, const CommandResult& result,
                         std::chrono::steady_clock::duration took);

// Seconds with three decimals and an "s": "0.012s".
std::string DebugSeconds(std::chrono::steady_clock::duration took);

}  // namespace zelkora::system
