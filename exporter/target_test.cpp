// Target texts, address ranges and which resolved addresses a probe may
// reach.

#include "exporter/target.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// Every case parses with a default port of 2000, and port 0 marks a refusal. Refused cases compare
// the exact message, so the order of checks in ParseTarget decides which text each bad input
// expects.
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
    // Success is expected exactly when the case names a non-zero port.
    EXPECT_EQ(ok, c.port != 0) << c.text;
    if (ok) {
      EXPECT_EQ(target.host, c.host);
      EXPECT_EQ(target.port, c.port);
    } else {
      // On failure only the reason is compared. The target may already hold a partly parsed host.
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(Target, AddressRanges) {
  const struct {
    std::string text;
    uint32_t network, mask;
    bool ok;
  } cases[] = {
      {"127.0.0.0/8", 0x7f000000, 0xff000000, true},
      {"192.168.100.0/24", 0xc0a86400, 0xffffff00, true},
      {"10.1.2.3", 0x0a010203, 0xffffffff, true},
      {"10.1.2.3/32", 0x0a010203, 0xffffffff, true},
      {"0.0.0.0/0", 0, 0, true},
      {"10.1.2.3/24", 0, 0, false},
      {"10.1.2.0/33", 0, 0, false},
      {"10.1.2.0/", 0, 0, false},
      {"10.1.2.0/-1", 0, 0, false},
      {"10.1.2/24", 0, 0, false},
      {"/8", 0, 0, false},
      {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    Cidr cidr;
    std::string error;
    EXPECT_EQ(ParseCidr(c.text, &cidr, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(cidr.network, c.network) << c.text;
      EXPECT_EQ(cidr.mask, c.mask) << c.text;
    } else {
      // Refusals are checked only for having some reason, not for its wording.
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(Target, OnlyAllowedAddressesAreKept) {
  std::vector<Cidr> allowed(2);
  std::string error;
  ASSERT_TRUE(ParseCidr("127.0.0.0/8", &allowed[0], &error));
  ASSERT_TRUE(ParseCidr("192.168.100.0/24", &allowed[1], &error));
  const std::vector<uint32_t> addresses = {0x7f000001, 0x7f7f7f7f, 0x80000001,
                                           0xc0a86464, 0xc0a86564, 0x7effffff};
  // Survivors keep their input order.
  EXPECT_EQ(AllowedAddresses(addresses, allowed, false),
            (std::vector<uint32_t>{0x7f000001, 0x7f7f7f7f, 0xc0a86464}));
  EXPECT_EQ(AllowedAddresses(addresses, allowed, true), addresses);
  // With no ranges and allow_all off, nothing is kept.
  EXPECT_TRUE(AllowedAddresses(addresses, {}, false).empty());
}

TEST(Target, DottedQuads) {
  uint32_t address = 0;
  ASSERT_TRUE(ParseDottedQuad("127.1.2.3", &address));
  // In host order the first quad, 127, is the high byte 0x7f.
  EXPECT_EQ(address, 0x7f010203u);
  EXPECT_EQ(AddressText(0x7f010203), "127.1.2.3");
  // A three-part address is refused here, unlike the shortened forms some other parsers accept.
  EXPECT_FALSE(ParseDottedQuad("127.1.2", &address));
  EXPECT_FALSE(ParseDottedQuad("127.1.2.256", &address));
}

}  // namespace
}  // namespace pexu::exporter
