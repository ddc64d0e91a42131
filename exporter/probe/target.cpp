/*
 * Splits a request's target text into a host and a port, refusing anything that is not an IPv4
 * literal or host name, with an optional port. ParseTarget checks for IPv6 first, then the port
 * after the colon, then the host's form. The first failed check gives the one-line reason.
 */
#include "exporter/probe/target.h"


#include <cctype>
#include <cstdlib>

namespace pexu::exporter {
namespace {

// Longest host name DNS allows.
constexpr size_t kMaxHostNameBytes = 253;

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Letters, digits, dots, dashes and underscores: what a host name may hold.
bool HasHostNameForm(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostNameBytes) return false;
  for (unsigned char c : host)
    if (!(isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return host.front() != '-' && host.front() != '.';
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // Five digits at most keeps strtol well inside a long. "65536" still passes this length check
  // and is refused by the range test below.
  if (!IsDigits(text) || text.size() > 5) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseTarget(const std::string& text, uint16_t default_port, Target* target,
                 std::string* error) {
  if (text.empty()) {
    *error = "target is empty";
    return false;
  }
  // Two different colon positions mean two or more colons. For "::1", find gives 0 and rfind gives
  // 1.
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
  // On failure, target may already hold a host and port.
  if (!HasHostNameForm(target->host)) {
    *error = "target \"" + text + "\" is not HOST or HOST:PORT";
    return false;
  }
  return true;
}

}  // namespace pexu::exporter
