/*
 * Parses and checks the targets and address ranges that a probe request names, all in IPv4 and in
 * host byte order. ParseTarget splits HOST[:PORT]. It refuses IPv6 forms first, then checks the
 * port and then the host's characters. ParseCidr turns a.b.c.d/n into a network and a mask,
 * AllowedAddresses filters resolved addresses through those ranges, and AddressText turns an
 * address back into text. On failure each parser returns false and writes a one-line reason into
 * error.
 */
#include "exporter/target.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>

namespace pexu::exporter {
namespace {

// Longest host name DNS allows.
constexpr size_t kMaxHostNameBytes = 253;

bool IsDigits(const std::string& text) {
  // Only plain digits pass, so signs, spaces and an empty text fail here before strtol or atoi
  // could accept them, as with "+80".
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Letters, digits, dots, dashes and underscores: what a host name may hold.
bool HasHostNameForm(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostNameBytes) return false;
  for (unsigned char c : host)
    if (!(isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  // A trailing dot is allowed, but a leading dash or dot is not, so "-rf" fails.
  return host.front() != '-' && host.front() != '.';
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // With at most five digits, strtol cannot overflow. Leading zeros still pass, so "00080" reads
  // as 80.
  if (!IsDigits(text) || text.size() > 5) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // This refuses 0 and anything above 65535, such as "65536".
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseDottedQuad(const std::string& host, uint32_t* address) {
  in_addr parsed;
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

bool ParseCidr(const std::string& text, Cidr* cidr, std::string* error) {
  const size_t slash = text.find('/');
  // When there is no slash, substr(0, npos) takes the whole text, and the prefix stays 32 below.
  // With "/8" the address text is empty and fails.
  const std::string address_text = text.substr(0, slash);
  uint32_t address = 0;
  if (!ParseDottedQuad(address_text, &address)) {
    *error = "\"" + text + "\" is not an IPv4 address range a.b.c.d/n";
    return false;
  }
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string prefix_text = text.substr(slash + 1);
    if (!IsDigits(prefix_text) || prefix_text.size() > 2 || std::atoi(prefix_text.c_str()) > 32) {
      *error = "\"" + text + "\" has no prefix length from 0 to 32";
      return false;
    }
    prefix = std::atoi(prefix_text.c_str());
  }
  // Prefix 0 is special-cased because shifting a 32-bit value by 32 is undefined. For /24, ~0 << 8
  // gives 0xffffff00.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  if ((address & ~mask) != 0) {
    *error = "\"" + text + "\" has host bits set below its prefix length";
    return false;
  }
  cidr->network = address;
  cidr->mask = mask;
  return true;
}

bool ParseTarget(const std::string& text, uint16_t default_port, Target* target,
                 std::string* error) {
  if (text.empty()) {
    *error = "target is empty";
    return false;
  }
  // A bracket, or more than one colon (as in "::1"), marks IPv6. A single colon is taken as the
  // port separator.
  if (text.front() == '[' || text.find(':') != text.rfind(':')) {
    *error = "target \"" + text + "\" is an IPv6 address; only IPv4 is supported";
    return false;
  }
  const size_t colon = text.find(':');
  target->host = text.substr(0, colon);
  target->port = default_port;
  if (colon != std::string::npos && !ParsePort(text.substr(colon + 1), &target->port)) {
    *error = "target \"" + text + "\" has no port from 1 to 65535 after its colon";
    return false;
  }
  // The port is checked before the host, so a text bad in both gets the port message. ":2000"
  // leaves an empty host, which fails here.
  if (!HasHostNameForm(target->host)) {
    *error = "target \"" + text + "\" is not HOST or HOST:PORT";
    return false;
  }
  return true;
}

std::vector<uint32_t> AllowedAddresses(const std::vector<uint32_t>& addresses,
                                       const std::vector<Cidr>& allowed, bool allow_all) {
  // With allow_all set, every address is returned unfiltered, even when allowed is empty.
  if (allow_all) return addresses;
  std::vector<uint32_t> kept;
  for (uint32_t address : addresses) {
    for (const Cidr& range : allowed) {
      if (range.Contains(address)) {
        kept.push_back(address);
        // The break keeps an address that lies in overlapping ranges only once. Input order is
        // preserved.
        break;
      }
    }
  }
  return kept;
}

std::string AddressText(uint32_t address) {
  in_addr a;
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace pexu::exporter
