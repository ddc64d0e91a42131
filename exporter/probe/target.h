#ifndef PEXU_EXPORTER_PROBE_TARGET_H_
#define PEXU_EXPORTER_PROBE_TARGET_H_

// The device a probe asks about: the target text of the request.

#include <cstdint>
#include <string>

namespace pexu::exporter {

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

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_TARGET_H_
