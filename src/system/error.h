#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zelkora {

// The error of a lower-layer operation: a text meant for the operator.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// A fatal stop: raised deep inside a flow (a failed chart install, secret creation or release
// removal), it travels up to the command line's top, which writes the local date and time, a
// blank and `error` on standard error and ends the process with status 1.
struct FatalStop {
  std::string error;
};

// A flow's result, or the fatal stop that ended it.
template <class T>
using OrFatal = std::expected<T, FatalStop>;

// `error` without the line breaks it ends in: a command error carries the child's own, and the
// stop ends its line itself.
inline std::unexpected<FatalStop> Fatal(std::string error) {
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  return std::unexpected(FatalStop{std::move(error)});
}

}  // namespace zelkora
