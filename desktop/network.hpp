#pragma once
// The reachability probe behind network_up: whether the machine has a route to
// a public DNS resolver. Connecting a UDP socket only picks a route; no packet
// leaves the machine and nothing waits.

#include <string_view>

namespace velmo_app_lib::network {

// The probe's targets, settings of the build (VELMO_PROBE_V4, VELMO_PROBE_V6):
// "address:port" for IPv4, "[address]:port" for IPv6.
std::string_view ipv4_target();
std::string_view ipv6_target();

// True when a UDP socket of the target's family binds to the unspecified
// address and connects to the target; false on any failure, a target that
// does not parse included.
bool has_route(std::string_view target);

// Command network_up: the IPv4 target has a route, or else the IPv6 one.
bool network_up();

}  // namespace velmo_app_lib::network
