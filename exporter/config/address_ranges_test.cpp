// Address ranges and which resolved addresses a probe may reach.

#include "exporter/config/address_ranges.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// Networks and masks are in host byte order. Refused cases only check that an error text was set,
// since ParseCidr writes cidr only on success.
TEST(AddressRanges, ParsedOrRefused) {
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
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(AddressRanges, OnlyAllowedAddressesAreKept) {
  std::vector<Cidr> allowed(2);
  std::string error;
  ASSERT_TRUE(ParseCidr("127.0.0.0/8", &allowed[0], &error));
  ASSERT_TRUE(ParseCidr("192.168.100.0/24", &allowed[1], &error));
  const std::vector<uint32_t> addresses = {0x7f000001, 0x7f7f7f7f, 0x80000001,
                                           0xc0a86464, 0xc0a86564, 0x7effffff};
  EXPECT_EQ(AllowedAddresses(addresses, allowed, false),
            (std::vector<uint32_t>{0x7f000001, 0x7f7f7f7f, 0xc0a86464}));
  // allow_all returns the list whole, whatever the ranges.
  EXPECT_EQ(AllowedAddresses(addresses, allowed, true), addresses);
  // With no ranges and allow_all false, nothing passes.
  EXPECT_TRUE(AllowedAddresses(addresses, {}, false).empty());
}

TEST(AddressRanges, DottedQuads) {
  uint32_t address = 0;
  ASSERT_TRUE(ParseDottedQuad("127.1.2.3", &address));
  EXPECT_EQ(address, 0x7f010203u);
  EXPECT_EQ(AddressText(0x7f010203), "127.1.2.3");
  // A three-part address and an octet of 256 are both refused.
  EXPECT_FALSE(ParseDottedQuad("127.1.2", &address));
  EXPECT_FALSE(ParseDottedQuad("127.1.2.256", &address));
}

}  // namespace
}  // namespace pexu::exporter
