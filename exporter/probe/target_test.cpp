// Target texts: a host and a port, or a one-line reason.

#include "exporter/probe/target.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// Each text is parsed with 2000 as the default port, so hosts without a colon expect 2000.
TEST(Target, HostAndPortOrAOneLineReason) {
  const struct {
    std::string text;
    std::string host;
    uint16_t port;  // 0: refused
    std::string error;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 2000, ""},
      {"127.0.0.1:2001", "127.0.0.1", 2001, ""},
      {"device-7.lab.example", "device-7.lab.example", 2000, ""},
      {"unit_3:65535", "unit_3", 65535, ""},
      {"h:1", "h", 1, ""},
      {"", "", 0, "target is empty"},
      {"::1", "", 0, "target \"::1\" is an IPv6 address; only IPv4 is supported"},
      {"[::1]:2000", "", 0, "target \"[::1]:2000\" is an IPv6 address; only IPv4 is supported"},
      {"fe80::1%eth0", "", 0, "target \"fe80::1%eth0\" is an IPv6 address; only IPv4 is supported"},
      {"127.0.0.1:", "", 0, "target \"127.0.0.1:\" has no port from 1 to 65535 after its colon"},
      {"127.0.0.1:0", "", 0, "target \"127.0.0.1:0\" has no port from 1 to 65535 after its colon"},
      {"127.0.0.1:65536", "", 0,
       "target \"127.0.0.1:65536\" has no port from 1 to 65535 after its colon"},
      {"127.0.0.1:+80", "", 0,
       "target \"127.0.0.1:+80\" has no port from 1 to 65535 after its colon"},
      {"127.0.0.1:80x", "", 0,
       "target \"127.0.0.1:80x\" has no port from 1 to 65535 after its colon"},
      {":2000", "", 0, "target \":2000\" is not HOST or HOST:PORT"},
      {"http://127.0.0.1", "", 0,
       "target \"http://127.0.0.1\" has no port from 1 to 65535 after its colon"},
      {"a b", "", 0, "target \"a b\" is not HOST or HOST:PORT"},
      {"host/path", "", 0, "target \"host/path\" is not HOST or HOST:PORT"},
      {"-rf", "", 0, "target \"-rf\" is not HOST or HOST:PORT"},
      {std::string(254, 'a'), "", 0,
       "target \"" + std::string(254, 'a') + "\" is not HOST or HOST:PORT"},
  };
  for (const auto& c : cases) {
    Target target;
    std::string error;
    const bool ok = ParseTarget(c.text, 2000, &target, &error);
    // Success is inferred from the expected port being nonzero, which works because ParseTarget
    // never accepts port 0.
    EXPECT_EQ(ok, c.port != 0) << c.text;
    // Host and port are compared only on success, since a refused text can leave target partly
    // filled.
    if (ok) {
      EXPECT_EQ(target.host, c.host);
      EXPECT_EQ(target.port, c.port);
    } else {
      // Reasons are compared in full, so any change to ParseTarget's wording must be repeated
      // here. ":2000" gets the host reason because its empty port text is never reached: the empty
      // host fails only after the port "2000" parses.
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace pexu::exporter
