#ifndef PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_
#define PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_

// Host names looked up on an event loop (c-ares): no thread waits for the
// resolver, a lookup can be ended at any time and frees all it holds, and
// only so many run at once.

#include <ares.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pexu::exporter {

/// The most lookups in flight at once in the process; past it a lookup
/// fails at once.
constexpr int kMaxLookupsInFlight = 1024;

/// Prepares the resolver library; once, before any lookup. False when it
/// cannot be used.
bool InitNameLookups();

/// One lookup of a host name's IPv4 addresses, on one loop. Its own
/// resolver channel reads the system's resolver settings afresh.
class NameLookup : public std::enable_shared_from_this<NameLookup> {
 public:
  /// Called once on the loop, unless cancelled: whether the name was found,
  /// and its addresses (host byte order, each once).
  using Done = std::function<void(bool found, const std::vector<uint32_t>& addresses)>;

  /// Starts looking up `host`; null when too many lookups are in flight or
  /// the resolver cannot start (the caller counts that as a failed lookup).
  static std::shared_ptr<NameLookup> Start(boost::asio::io_context& context,
                                           const std::string& host, Done done);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  /// Ends the lookup now; `done` is not called.
  void Cancel();

  /// Lookups in flight now, in the whole process.
  static int InFlight();

  explicit NameLookup(boost::asio::io_context& context);  // through Start only

 private:
  // A socket of the resolver's and the waits the resolver wants on it.
  struct Watched {
    std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor;
    bool want_read = false, want_write = false;
    bool reading = false, writing = false;
  };

  static void OnSocketState(void* self, ares_socket_t fd, int readable, int writable);
  static void OnAnswer(void* self, int status, int timeouts, ares_addrinfo* result);
  void Wait(ares_socket_t fd, bool for_write);
  void Process(ares_socket_t read_fd, ares_socket_t write_fd);
  void ArmTimer();
  void End();

  boost::asio::io_context& context_;
  boost::asio::steady_timer timer_;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, Watched> sockets_;
  Done done_;
  bool counted_ = false;
  bool answered_ = false;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_
