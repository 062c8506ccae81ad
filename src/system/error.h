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

}  // namespace zelkora
