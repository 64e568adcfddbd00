#pragma once
// Errors are values: a kind callers can branch on and the exact text shown to the user.

#include <expected>
#include <string>

namespace velmo_core {

enum class ErrorKind { NotFound, InvalidInput, AlreadyExists, Other, Os };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  int os_code = 0;  // errno for operating-system errors, else 0

  // An operating-system error: "{message} (os error N)". ENOENT is of kind NotFound and
  // EEXIST of kind AlreadyExists, so callers can tell a vanished file from a real failure.
  static Error from_errno(int code);
  static Error not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
  static Error invalid(std::string text) { return {ErrorKind::InvalidInput, std::move(text)}; }
  static Error exists(std::string text) { return {ErrorKind::AlreadyExists, std::move(text)}; }
  static Error other(std::string text) { return {ErrorKind::Other, std::move(text)}; }

  bool is_not_found() const { return kind == ErrorKind::NotFound; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace velmo_core
