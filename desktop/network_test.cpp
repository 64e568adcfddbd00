/*
 * Tests the route probe: loopback targets of both families have a route, malformed targets have
 * none, a fresh network namespace makes network_up answer false, and the build's targets keep the
 * expected shape.
 */
#include "desktop/network.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmo_app_lib::network {
namespace {

TEST(HasRoute, LoopbackHasARouteAndNonsenseHasNone) {
  EXPECT_TRUE(has_route("127.0.0.1:53"));
  EXPECT_TRUE(has_route("[::1]:53"));
  // Each of these fails by its shape: an empty target, a missing or empty port, a port above
  // 65535, a host name, IPv6 without brackets, brackets around something that is not IPv6, or an
  // octet above 255.
  for (const char* target : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "localhost:53", "[::1]", "::1:53",
                             "[not-v6]:53", "999.1.1.1:53"})
    EXPECT_FALSE(has_route(target)) << target;
}

TEST(NetworkUp, NoInterfaceMeansNoRoute) {
  // A network namespace of its own has only a loopback, and that one down.
  if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a network namespace here";
  // The command runs under unshare -n, so it sees no usable interface; the shell test exits 0 only
  // when its output is exactly false.
  std::string check = std::string("test \"$(unshare -n ") + VELMO_CALL + " network_up)\" = false";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(ProbeTargets, ArePublicResolversOnPort53) {
  EXPECT_TRUE(ipv4_target().ends_with(":53"));
  EXPECT_TRUE(ipv6_target().starts_with("["));
  EXPECT_TRUE(ipv6_target().ends_with("]:53"));
}

}  // namespace
}  // namespace velmo_app_lib::network
