/*
 * Parses IPv4 addresses and a.b.c.d/n ranges into host-byte-order numbers, keeps the resolved
 * addresses that fall in the allowed ranges, and turns an address back into its dotted quad.
 * ParseCidr uses ParseDottedQuad for the address part and builds the mask itself. AllowedAddresses
 * then tests each address against those network and mask values with Cidr::Contains. Values stay
 * in host byte order throughout and are converted only at the inet_pton and inet_ntop calls.
 */
#include "exporter/config/address_ranges.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>

namespace pexu::exporter {
namespace {

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool ParseDottedQuad(const std::string& host, uint32_t* address) {
  in_addr parsed;
  // inet_pton takes only the full four-part form, so "127.1.2" and an octet of 256 are refused.
  // ntohl puts the network-order result into host order, so masks compare numerically.
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

bool ParseCidr(const std::string& text, Cidr* cidr, std::string* error) {
  const size_t slash = text.find('/');
  // With no slash, npos makes substr take the whole text, which is then read as a /32.
  const std::string address_text = text.substr(0, slash);
  uint32_t address = 0;
  if (!ParseDottedQuad(address_text, &address)) {
    *error = "\"" + text + "\" is not an IPv4 address range a.b.c.d/n";
    return false;
  }
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string prefix_text = text.substr(slash + 1);
    // Digits only and at most two of them, so atoi sees at most 99 and the > 32 test decides the
    // rest; "33" fails here.
    if (!IsDigits(prefix_text) || prefix_text.size() > 2 || std::atoi(prefix_text.c_str()) > 32) {
      *error = "\"" + text + "\" has no prefix length from 0 to 32";
      return false;
    }
    prefix = std::atoi(prefix_text.c_str());
  }
  // A shift of a 32-bit value by 32 is undefined, hence the special case for /0. For /24: ~0 << 8
  // = 0xffffff00.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  if ((address & ~mask) != 0) {
    *error = "\"" + text + "\" has host bits set below its prefix length";
    return false;
  }
  cidr->network = address;
  cidr->mask = mask;
  return true;
}

std::vector<uint32_t> AllowedAddresses(const std::vector<uint32_t>& addresses,
                                       const std::vector<Cidr>& allowed, bool allow_all) {
  // The input comes back unchanged, its order and any duplicates included.
  if (allow_all) return addresses;
  std::vector<uint32_t> kept;
  // Input order is kept. The break stops an address from being added twice when ranges overlap.
  for (uint32_t address : addresses) {
    for (const Cidr& range : allowed) {
      if (range.Contains(address)) {
        kept.push_back(address);
        break;
      }
    }
  }
  return kept;
}

std::string AddressText(uint32_t address) {
  in_addr a;
  a.s_addr = htonl(address);
  // Zero-filled, so the result is an empty text if inet_ntop fails.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace pexu::exporter
