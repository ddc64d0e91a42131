#ifndef PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_
#define PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_

// Host names looked up on an event loop (c-ares): no thread waits for the
// resolver, a lookup can be ended at any time and frees all it holds, a
// name costs one lookup in flight however many ask for it, and only so
// many names are looked up at once.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pexu::exporter {

/// The most names being looked up at once in the process; past it a
/// lookup of another name fails at once.
constexpr int kMaxLookupsInFlight = 1024;

/// Prepares the resolver library; once, before any lookup. False when it
/// cannot be used.
bool InitNameLookups();

/// One lookup of a host name's IPv4 addresses, asked on one loop. Lookups
/// of the same name in flight at once share one resolution (on the loop
/// of the first to ask, its own resolver channel reading the system's
/// resolver settings afresh), which each asker leaves when it ends.
class NameLookup : public std::enable_shared_from_this<NameLookup> {
 public:
  /// Called once on the asker's loop, unless cancelled: whether the name
  /// was found, and its addresses (host byte order, each once).
  using Done = std::function<void(bool found, const std::vector<uint32_t>& addresses)>;

  /// Starts looking up `host`, or joins its lookup in flight; null when too
  /// many lookups are in flight or the resolver cannot start (the caller
  /// counts that as a failed lookup).
  static std::shared_ptr<NameLookup> Start(boost::asio::io_context& context,
                                           const std::string& host, Done done);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  /// Ends this asker's lookup now; `done` is not called. The resolution
  /// ends with its last asker.
  void Cancel();

  /// Resolutions in flight now, in the whole process.
  static int InFlight();

  class Resolution;
  NameLookup(boost::asio::io_context& context, Done done);  // through Start only

 private:
  void Answer(bool found, const std::vector<uint32_t>& addresses);

  boost::asio::io_context& context_;
  Done done_;
  std::shared_ptr<Resolution> resolution_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_NAME_LOOKUP_H_
