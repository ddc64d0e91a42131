#ifndef PEXU_EXPORTER_SERVER_HTTP_SERVER_H_
#define PEXU_EXPORTER_SERVER_HTTP_SERVER_H_

// The exporter's HTTP server: a listener and the event loops that serve its
// connections and run their probes.

#include <memory>
#include <string>

#include "exporter/server/routes.h"

namespace pexu::exporter {

/// The running server; stops when destroyed.
class HttpServer {
 public:
  ~HttpServer();
  /// Starts listening on `listen_address` (HOST:PORT, :PORT for every
  /// address, or [IPv6]:PORT) with `threads` event loops (0: one per core).
  /// Null with a one-line reason on failure.
  static std::unique_ptr<HttpServer> Start(const std::string& listen_address, int threads,
                                           ServerContext context, std::string* error);

 private:
  HttpServer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_HTTP_SERVER_H_
