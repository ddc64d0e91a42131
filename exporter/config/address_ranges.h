#ifndef PEXU_EXPORTER_CONFIG_ADDRESS_RANGES_H_
#define PEXU_EXPORTER_CONFIG_ADDRESS_RANGES_H_

// IPv4 addresses and the ranges a config allows probes to reach.

#include <cstdint>
#include <string>
#include <vector>

namespace pexu::exporter {

/// An IPv4 address range, a.b.c.d/n; addresses in host byte order.
struct Cidr {
  uint32_t network = 0;
  uint32_t mask = 0;
  bool Contains(uint32_t address) const { return (address & mask) == network; }
};

/// Reads "a.b.c.d/n" (n from 0 to 32) or a lone address (as /32). Host
/// bits set below the prefix are refused, as they are usually a typing
/// error. False with a reason.
bool ParseCidr(const std::string& text, Cidr* cidr, std::string* error);

/// The IPv4 address of a dotted quad, in host byte order; false for
/// anything else.
bool ParseDottedQuad(const std::string& host, uint32_t* address);

/// The addresses that lie in one of `allowed`; all of them when
/// `allow_all`.
std::vector<uint32_t> AllowedAddresses(const std::vector<uint32_t>& addresses,
                                       const std::vector<Cidr>& allowed, bool allow_all);

/// The dotted quad of an address in host byte order.
std::string AddressText(uint32_t address);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_CONFIG_ADDRESS_RANGES_H_
