#ifndef PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_
#define PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_

// The budget of client connections: below the limit of open descriptors, so
// that probes and name lookups keep a reserve clients cannot take. Past it,
// a connection that waits makes room for a new one: one whose request has
// not come whole first (a client that sends its head slowly, or nothing),
// then one kept alive between requests; of those, one of the client that
// holds the most, the one that has waited the longest. A connection whose
// request is being answered is never closed for room, and a client cannot
// push out another's kept-alive connection while it holds unfinished ones.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace pexu::exporter {

/// A client as the budget and the login queue tell clients apart: its
/// address, an IPv4 address mapped into IPv6 as IPv4, and an IPv6 address
/// by its /64 (what one host is usually given).
std::string ClientOf(const boost::asio::ip::address& address);

/// What a connection that may be closed for room waits for, in the order
/// they are closed.
enum class ConnectionWait : uint8_t {
  kRequest,      // its first request, the rest of a request, its TLS handshake, or its end
  kNextRequest,  // kept alive after an answer
};

/// The client connections that wait now; safe from every loop.
class WaitingConnections {
 public:
  /// Asks a connection, on its own loop, to close if it still waits as it
  /// did when it registered.
  using CloseFunction = std::function<void()>;

  /// Registers a connection of `client` that has begun to wait; its token.
  uint64_t Add(const std::string& client, ConnectionWait wait, CloseFunction close);
  /// Forgets a connection that no longer waits (or closed).
  void Remove(uint64_t token);
  /// Asks the one the rule above picks to close; false when none waits.
  bool CloseOne();

 private:
  struct Entry {
    std::string client;
    ConnectionWait wait;
    CloseFunction close;
  };
  // The waiting connections of one kind: each client's tokens (oldest
  // first, as tokens grow with time) and the clients ranked by how many
  // they hold, then by their oldest.
  struct Kind {
    using Rank = std::tuple<size_t, uint64_t, std::string>;  // (-count, oldest token, client)
    std::map<std::string, std::set<uint64_t>> by_client;
    std::set<Rank> ranking;
  };
  static Kind::Rank RankOf(const std::string& client, const std::set<uint64_t>& tokens);
  void Unrank(Kind& kind, const std::string& client);
  void Rerank(Kind& kind, const std::string& client);
  Kind& KindOf(ConnectionWait wait) { return kinds_[size_t(wait)]; }

  std::mutex mutex_;
  uint64_t next_token_ = 1;
  std::unordered_map<uint64_t, Entry> entries_;
  Kind kinds_[2];
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_
