/*
 * Turns an errno value into an Error carrying the system message and code.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmo_core {

Error Error::from_errno(int code) {
  char buf[256];
  // The returned pointer, not necessarily buf, holds the message.
  const char* msg = strerror_r(code, buf, sizeof buf);
  ErrorKind kind = code == ENOENT ? ErrorKind::NotFound
                   : code == EEXIST ? ErrorKind::AlreadyExists
                                    : ErrorKind::Os;
  return Error{kind, fmt::format("{} (os error {})", msg, code), code};
}

}  // namespace velmo_core
