/*
 * Tells whether the machine has a route to a probe address without sending any data. A UDP socket
 * is bound to the wildcard address of the target's family and then connected, which on a datagram
 * socket only picks a route. `parse` turns the "host:port" text into a socket address, `has_route`
 * tries it, and `network_up` tries IPv4 before IPv6. The two probe targets can be replaced at
 * build time by defining the macros.
 */
#include "desktop/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>

#ifndef VELMO_PROBE_V4
#define VELMO_PROBE_V4 "1.1.1.1:53"
#endif
#ifndef VELMO_PROBE_V6
#define VELMO_PROBE_V6 "[2606:4700:4700::1111]:53"
#endif

namespace velmo_app_lib::network {

namespace {

bool port_of(std::string_view text, uint16_t& port) {
  // `from_chars` reports out of range above 65535, so "70000" fails. Requiring `end` at the text's
  // end refuses trailing text such as "53x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Fills `addr` from "a.b.c.d:port" or "[v6]:port"; false when it does not parse.
bool parse(std::string_view target, sockaddr_storage& addr, socklen_t& len) {
  // Zeroing leaves the fields not set below, such as the IPv6 flow info and scope id or the IPv4
  // padding, at zero.
  std::memset(&addr, 0, sizeof addr);
  if (target.starts_with('[')) {
    auto close = target.find("]:");
    if (close == std::string_view::npos) return false;
    // For "[::1]:53", `close` is 4, the host is `substr(1, 3)`, which is "::1", and the port text
    // starts at index 6, which is "53".
    std::string host(target.substr(1, close - 1));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    uint16_t port = 0;
    if (!port_of(target.substr(close + 2), port) || inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1)
      return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
    return true;
  }
  auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(target.substr(0, colon));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  uint16_t port = 0;
  if (!port_of(target.substr(colon + 1), port) || inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return false;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  len = sizeof *v4;
  return true;
}

}  // namespace

std::string_view ipv4_target() { return VELMO_PROBE_V4; }
std::string_view ipv6_target() { return VELMO_PROBE_V6; }

bool has_route(std::string_view target) {
  sockaddr_storage to{};
  socklen_t len = 0;
  if (!parse(target, to, len)) return false;
  // `SOCK_CLOEXEC` keeps the descriptor from passing into programs the process execs.
  int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage any{};
  any.ss_family = to.ss_family;
  // The wildcard address with port 0 takes the target family's length. `connect` runs only if
  // `bind` succeeded and fails when the kernel has no route, while the descriptor is closed on
  // both paths.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&any), len) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), len) == 0;
  ::close(fd);
  return ok;
}

// The IPv6 probe is tried only when IPv4 has no route.
bool network_up() { return has_route(ipv4_target()) || has_route(ipv6_target()); }

}  // namespace velmo_app_lib::network
