// A reload that leaves the users as they were keeps the logins remembered.

#include "exporter/server/web_access.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// Bcrypt hashes (cost 4) that only the tests use; the first is "secret"'s.
constexpr char kHash[] = "$2y$04$ksyG.RLBSX49mNMUL7cj2OxLqDebCHjGyScsA4u3.ydPQ.lPD4qoe";
// A hash that differs from kHash, so this case changes only the hash of the same user.
constexpr char kOtherHash[] = "$2y$04$ksyG.RLBSX49mNMUL7cj2OxLqDebCHjGyScsA4u3.ydPQ.lPD4qof";

// Builds an access the way LoadWebAccess does, without a file or TLS; with no users auth stays
// null, as in the "no users" case.
WebAccessSnapshot AccessOf(std::map<std::string, std::string> users) {
  auto config = std::make_shared<WebConfig>();
  config->basic_auth_users = std::move(users);
  auto access = std::make_shared<WebAccess>();
  access->config = config;
  if (!config->basic_auth_users.empty())
    access->auth = std::make_shared<const BasicAuth>(config->basic_auth_users);
  return access;
}

TEST(WebAccess, AReloadKeepsTheLoginsOnlyWhileTheUsersStay) {
  const WebAccessSnapshot in_use = AccessOf({{"prometheus", kHash}});
  const struct {
    const char* what;
    std::map<std::string, std::string> users;
    bool kept;
  } cases[] = {
      {"the same users", {{"prometheus", kHash}}, true},
      {"another hash", {{"prometheus", kOtherHash}}, false},
      {"another user beside", {{"prometheus", kHash}, {"grafana", kHash}}, false},
      {"another name", {{"grafana", kHash}}, false},
      {"no users", {}, false},
  };
  for (const auto& c : cases) {
    const WebAccessSnapshot loaded = AccessOf(c.users);
    const WebAccessSnapshot result = KeepingLogins(loaded, in_use);
    // Compares the BasicAuth pointers: each AccessOf makes a new one, so they are equal only when
    // the login was kept.
    EXPECT_EQ(result->auth == in_use->auth, c.kept) << c.what;
    // The config always comes from the loaded side, even when the logins are kept.
    EXPECT_EQ(result->config, loaded->config) << c.what;
  }
}

}  // namespace
}  // namespace pexu::exporter
