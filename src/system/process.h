#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelkora::system {

// What RunCommand returns. On success `output` is the child's standard output exactly as
// written and `error` is empty; on failure `output` is kFailedToExecute and `error` is the
// command error: "exit status N: <stderr>", "signal: <name>: <stderr>" ("exit status N" or
// "signal: <name>" alone for a child that wrote to the console), or the start failure naming the
// program followed by ": ".
struct CommandResult {
  std::string output;
  std::optional<std::string> error;
  // False when the program could not be started at all (missing, not executable), as opposed
  // to a program that ran and ended with a failure status.
  bool started = true;
  // On failure, what the child wrote on its standard output when that was captured (a
  // validator pod's own words, which its kubectl passes on there); empty on success.
  std::string output_on_failure = {};

  bool ok() const { return !error.has_value(); }
};

inline constexpr const char* kFailedToExecute = "Failed to execute command : ";

// Of each captured stream the first and the last kKeptEnd bytes are kept; anything between is
// read and dropped, and stands in the text as "\n[... N bytes left out ...]\n". A stream of up
// to twice this size is kept exactly.
inline constexpr std::size_t kKeptEnd = 256 * 1024;

// A child process to run without a shell. `program` without a slash is looked up on PATH.
struct CommandSpec {
  std::string program;
  std::vector<std::string> arguments;
  // Written to the child's standard input, then closed; without it stdin is /dev/null.
  // Lets secrets reach a child without appearing on its command line or on disk. It is
  // written as the pipe takes it while the child's output is read, so no size of input can
  // stall the exchange, and a child that stops reading early ends the writing.
  std::optional<std::string> input;
  // Added to (or replacing in) the inherited environment; again keeps values off command lines.
  std::vector<std::pair<std::string, std::string>> environment;
  // The child writes straight to our stdout/stderr instead of being captured.
  bool to_console = false;
};

CommandResult RunCommand(const CommandSpec& command);

// The child that RunCommand waits for at this moment, 0 when none: a signal handler passes its
// signal on to it, so that nothing we started goes on alone after we end. Async-signal-safe.
pid_t RunningChild();

}  // namespace zelkora::system
