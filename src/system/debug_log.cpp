/*
 * Builds the lines of --debug and masks the noted secrets in them. The words of a command are
 * masked before ShellWord, since any change it made to a secret could keep the second masking, in
 * Write, from finding it. A secret is masked only in lines written after it was noted, and it can
 * be noted before the log is enabled.
 */
#include "system/debug_log.h"

#include <algorithm>
#include <cstdio>

#include "system/printable_text.h"
#include "system/text.h"

namespace zelkora::system {

void MaskedValues::Add(std::string_view value) {
  // An empty value would be found at every position, and the loop in Mask would insert without
  // end.
  if (value.empty()) return;
  if (std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  // Goes in before the first shorter value: "xyz" lands between "abcd" and "ab".
  const auto at = std::find_if(values_.begin(), values_.end(), [&](const std::string& known) {
    return known.size() < value.size();
  });
  values_.insert(at, std::string(value));
}

std::string MaskedValues::Mask(std::string_view text, std::string_view with) const {
  std::string masked(text);
  for (const std::string& value : values_)
    for (auto at = masked.find(value); at != std::string::npos;
         at = masked.find(value, at + with.size()))
      masked.replace(at, value.size(), with);
  return masked;
}

void DebugLog::AddSecret(std::string_view value) { secrets_.Add(value); }

std::string DebugLog::Mask(std::string_view text) const {
  return secrets_.Mask(text, kMaskedSecret);
}

void DebugLog::Write(std::string_view text) const {
  if (err_ == nullptr) return;
  *err_ << "debug: " << PrintableText(Mask(text)) << std::endl;
}

std::string DebugCommandLine(const DebugLog& log, const CommandSpec& command) {
  std::string line = "run " + ShellWord(log.Mask(command.program));
  for (const std::string& argument : command.arguments) line += " " + ShellWord(log.Mask(argument));
  return line;
}

namespace {

// The failure of a command error alone: "exit status 1: <stderr>" gives "exit status 1",
// "signal: killed: <stderr>" gives "signal: killed".
std::string FailureOnly(const std::string& error) {
  // Without this start the search would stop at the colon of "signal: " itself. If no further ": "
  // follows, the whole text is kept.
  const std::string_view signal = "signal: ";
  const std::size_t from = error.starts_with(signal) ? signal.size() : 0;
  return error.substr(0, error.find(": ", from));
}

}  // namespace

std::string DebugSeconds(std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  char text[32];
  // The remainder is padded to three digits: 1005 ms gives "1.005s", not "1.5s".
  std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

std::string DebugOutcome(const CommandSpec& command, const CommandResult& result,
                         std::chrono::steady_clock::duration took) {
  std::string outcome;
  if (result.ok()) {
    outcome = "exit status 0";
  } else if (!result.started) {
    std::string why = *result.error;
    if (why.ends_with(": ")) why.resize(why.size() - 2);
    outcome = "not started: " + why;
  } else {
    // The error of a child that ran may carry its standard error, so only the part before that is
    // shown.
    outcome = FailureOnly(*result.error);
  }
  return command.program + ": " + outcome + ", " + DebugSeconds(took);
}

}  // namespace zelkora::system
