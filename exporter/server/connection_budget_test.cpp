// The budget of connections: which waiting connection makes room, and how
// clients are told apart.

#include "exporter/server/connection_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexu::exporter {
namespace {

TEST(ConnectionBudget, ClientsAreTheirAddressesAndIpv6ByTheirSlash64) {
  const struct {
    const char* address;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClientOf(boost::asio::ip::make_address(c.address)), c.client) << c.address;
}

// Connections registered in order (the first waited the longest); which
// ones CloseOne picks, in turn.
TEST(ConnectionBudget, AClientsUnfinishedRequestsMakeRoomBeforeAnyKeptAliveConnection) {
  struct Waiting {
    const char* client;
    ConnectionWait wait;
  };
  constexpr auto kRequest = ConnectionWait::kRequest;
  constexpr auto kNext = ConnectionWait::kNextRequest;
  const struct {
    const char* what;
    std::vector<Waiting> connections;
    std::vector<size_t> closed;  // indexes, in the order closed
  } cases[] = {
      {"a scraper's kept-alive connection outlasts a stranger's slow heads",
       {{"scraper", kNext}, {"stranger", kRequest}, {"stranger", kRequest}},
       {1, 2, 0}},
      {"the client holding the most goes first, whatever their age",
       {{"scraper", kRequest}, {"stranger", kRequest}, {"stranger", kRequest},
        {"stranger", kRequest}, {"b", kRequest}},
       {1, 2, 0, 3, 4}},
      {"of clients holding as many, the one waiting the longest",
       {{"a", kRequest}, {"b", kRequest}, {"b", kRequest}, {"a", kRequest}},
       {0, 1, 2, 3}},
      {"kept-alive connections by the same rule",
       {{"a", kNext}, {"b", kNext}, {"b", kNext}, {"c", kRequest}},
       {3, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    WaitingConnections waiting;
    std::vector<size_t> closed;
    for (size_t i = 0; i < c.connections.size(); ++i)
      waiting.Add(c.connections[i].client, c.connections[i].wait, [&closed, i] { closed.push_back(i); });
    while (waiting.CloseOne()) {
    }
    EXPECT_EQ(closed, c.closed) << c.what;
  }
}

// A connection that stops waiting (its request came whole) is never closed
// for room; one that waits again is the newest of its kind.
TEST(ConnectionBudget, OnlyConnectionsStillWaitingAreClosed) {
  WaitingConnections waiting;
  std::vector<std::string> closed;
  const uint64_t answered = waiting.Add("a", ConnectionWait::kRequest, [&] { closed.push_back("answered"); });
  waiting.Add("a", ConnectionWait::kRequest, [&] { closed.push_back("slow"); });
  const uint64_t again = waiting.Add("b", ConnectionWait::kNextRequest, [&] { closed.push_back("kept"); });
  waiting.Remove(answered);
  waiting.Remove(again);
  waiting.Add("b", ConnectionWait::kNextRequest, [&] { closed.push_back("kept again"); });
  while (waiting.CloseOne()) {
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"slow", "kept again"}));
  EXPECT_FALSE(waiting.CloseOne());
}

}  // namespace
}  // namespace pexu::exporter
