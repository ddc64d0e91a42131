/*
 * Keeps a table of waiting connections keyed by token and, for each kind of wait, each client's
 * tokens and a sorted ranking of clients, so that CloseOne only has to look at the first rank of
 * the first non-empty kind. Add, Remove and CloseOne each take the mutex, take the client's rank
 * out, change its token set, then put a fresh rank back. This keeps every rank equal to the one
 * its current set would give. CloseOne calls the chosen close function only after it has let the
 * lock go.
 */
#include "exporter/server/connection_budget.h"

#include <limits>

namespace pexu::exporter {

std::string ClientOf(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  // Keeps bytes 0 to 7, the /64 prefix, and zeroes the rest: "2001:db8:1:2:3:4:5:6" becomes
  // "2001:db8:1:2::/64".
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// The most connections first; of clients that hold as many, the one whose
// oldest has waited the longest.
WaitingConnections::Kind::Rank WaitingConnections::RankOf(const std::string& client,
                                                          const std::set<uint64_t>& tokens) {
  // A larger count gives a smaller first element, so the ascending set puts it first: 3 tokens
  // beat 1. Ties fall to the smaller oldest token. `tokens` must not be empty, because begin() is
  // dereferenced.
  return {std::numeric_limits<size_t>::max() - tokens.size(), *tokens.begin(), client};
}

// Must run before the client's token set changes, because the set entry is found by recomputing
// the rank from that set.
void WaitingConnections::Unrank(Kind& kind, const std::string& client) {
  const auto found = kind.by_client.find(client);
  if (found != kind.by_client.end() && !found->second.empty())
    kind.ranking.erase(RankOf(client, found->second));
}

// A client left with no tokens is dropped from by_client, so no empty set is ever ranked.
void WaitingConnections::Rerank(Kind& kind, const std::string& client) {
  const auto found = kind.by_client.find(client);
  if (found == kind.by_client.end()) return;
  if (found->second.empty()) {
    kind.by_client.erase(found);
    return;
  }
  kind.ranking.insert(RankOf(client, found->second));
}

uint64_t WaitingConnections::Add(const std::string& client, ConnectionWait wait,
                                 CloseFunction close) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t token = next_token_++;
  entries_.emplace(token, Entry{client, wait, std::move(close)});
  Kind& kind = KindOf(wait);
  Unrank(kind, client);
  kind.by_client[client].insert(token);
  Rerank(kind, client);
  return token;
}

void WaitingConnections::Remove(uint64_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(token);
  if (found == entries_.end()) return;
  Kind& kind = KindOf(found->second.wait);
  // This reference points into the entry, which is why entries_.erase comes last.
  const std::string& client = found->second.client;
  Unrank(kind, client);
  kind.by_client[client].erase(token);
  Rerank(kind, client);
  entries_.erase(found);
}

bool WaitingConnections::CloseOne() {
  CloseFunction close;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Kind* kind = nullptr;
    // kinds_ is indexed by the enum, so kRequest connections are offered before kNextRequest ones.
    for (Kind& k : kinds_) {
      if (!k.ranking.empty()) {
        kind = &k;
        break;
      }
    }
    if (!kind) return false;
    // Copied, not referenced, because Unrank erases the rank that holds this string.
    const std::string client = std::get<2>(*kind->ranking.begin());
    const uint64_t token = std::get<1>(*kind->ranking.begin());
    Unrank(*kind, client);
    kind->by_client[client].erase(token);
    Rerank(*kind, client);
    const auto entry = entries_.find(token);
    close = std::move(entry->second.close);
    entries_.erase(entry);
  }
  // Called outside the lock. std::mutex is not recursive, so a close function that calls Remove or
  // Add does not block on it.
  close();
  return true;
}

}  // namespace pexu::exporter
