#ifndef PEXU_EXPORTER_TARGET_H_
#define PEXU_EXPORTER_TARGET_H_

// The device a probe asks about: the target text of the request, its IPv4
// addresses, and the check against the allowed address ranges.

#include <netinet/in.h>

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

/// A target as the request names it.
struct Target {
  std::string host;
  uint16_t port = 0;
};

/// Reads HOST or HOST:PORT: a dotted-quad IPv4 address or a host name, and
/// a port from 1 to 65535 (default `default_port`). IPv6 literals are
/// refused. False with a one-line reason.
bool ParseTarget(const std::string& text, uint16_t default_port, Target* target,
                 std::string* error);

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

#endif  // PEXU_EXPORTER_TARGET_H_
