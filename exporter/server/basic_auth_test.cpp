// Basic auth: the Authorization header's reading, bcrypt hashes as the
// web config takes them, checks against hashes made by libcrypt and by the
// tools operators use, the cache of successes, and a timing that does not
// tell which users exist.

#include "exporter/server/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exporter/server/test_certificates.h"

namespace pexu::exporter {
namespace {

// A bcrypt hash of the password at the cost, made by libcrypt.
std::string Bcrypt(const std::string& password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data work{};
  if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting)) return "";
  const char* hash = crypt_r(password.c_str(), setting, &work);
  return hash ? hash : "";
}

struct HeaderCase {
  const char* value;
  bool ok;
  const char* user;
  const char* password;
};

TEST(BasicAuthHeader, ParsedAsBrowsersAndPrometheusSendIt) {
  const HeaderCase cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
      {"basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
      {"BASIC YWxpY2U6c2VjcmV0  ", true, "alice", "secret"},
      {"Basic   YWxpY2U6c2VjcmV0", true, "alice", "secret"},
      {"Basic YWxpY2U6c2VjcmV0MQ==", true, "alice", "secret1"},
      {"Basic YWxpY2U6c2VjcmV0MTI=", true, "alice", "secret12"},
      {"Basic YWxpY2U6c2U6Y3JldA==", true, "alice", "se:cret"},  // the first colon ends the user
      {"Basic Og==", true, "", ""},
      {"Basic YWxpY2U=", false, "", ""},              // no colon
      {"Basic YWxpY2U6c2VjcmV0MQ", false, "", ""},    // padding missing
      {"Basic YW=jY2U6", false, "", ""},              // padding inside
      {"Basic YWxp=Y2U6c2VjcmV0===", false, "", ""},  // too much padding
      {"Basic YWxp Y2U6", false, "", ""},             // a space inside
      {"Basic YWxpY2U6c2VjcmV*", false, "", ""},      // outside the alphabet
      {"Basic ", false, "", ""},
      {"Basic", false, "", ""},
      {"BasicYWxpY2U6c2VjcmV0", false, "", ""},
      {"Bearer YWxpY2U6c2VjcmV0", false, "", ""},
      {"", false, "", ""},
  };
  for (const HeaderCase& c : cases) {
    std::string user = "unchanged", password = "unchanged";
    EXPECT_EQ(ParseBasicAuthorization(c.value, &user, &password), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(user, c.user) << c.value;
    EXPECT_EQ(password, c.password) << c.value;
  }
}

TEST(BcryptHash, FormsTheWebConfigTakes) {
  const std::string body = "ksyG.RLBSX49mNMUL7cj2OxLqDebCHjGyScsA4u3.ydPQ.lPD4qoe";  // 53
  const struct {
    std::string hash;
    bool ok;
  } cases[] = {
      {"$2y$04$" + body, true},
      {"$2a$10$" + body, true},
      {"$2b$31$" + body, true},
      {"$2x$10$" + body, false},
      {"$2$10$" + body, false},
      {"$1$10$" + body, false},
      {"$2y$03$" + body, false},
      {"$2y$32$" + body, false},
      {"$2y$1$" + body + "x", false},
      {"$2y$10x" + body, false},
      {"$2y$10$" + body.substr(1), false},
      {"$2y$10$" + body + "x", false},
      {"$2y$10$" + body.substr(1) + "-", false},
      {"$2y$10$", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(IsBcryptHash(c.hash, &why), c.ok) << c.hash << ": " << why;
    if (c.ok) continue;
    EXPECT_FALSE(why.empty()) << c.hash;
    if (c.hash.size() > 7) {
      EXPECT_EQ(why.find(c.hash.substr(7)), std::string::npos) << why;
    }
  }
}

TEST(BasicAuth, RightPasswordOnly) {
  const BasicAuth auth({{"alice", Bcrypt("secret", 4)}, {"bob", Bcrypt("hunter2", 4)}});
  EXPECT_TRUE(auth.Allows("alice", "secret"));
  EXPECT_TRUE(auth.Allows("bob", "hunter2"));
  EXPECT_TRUE(auth.AllowsHeader("Basic YWxpY2U6c2VjcmV0"));
  const struct {
    const char* user;
    std::string password;
  } refused[] = {
      {"alice", "hunter2"},  // another user's password
      {"alice", "Secret"},
      {"alice", ""},
      {"alice", std::string("secret\0more", 11)},  // crypt_r would stop at the NUL
      {"carol", "secret"},                         // no such user
      {"", ""},
      {"Alice", "secret"},
  };
  for (const auto& r : refused)
    EXPECT_FALSE(auth.Allows(r.user, r.password)) << r.user << " / " << r.password;
  EXPECT_FALSE(auth.AllowsHeader("Basic YWxpY2U6c2VjcmV0MQ=="));
  EXPECT_FALSE(auth.AllowsHeader("Bearer YWxpY2U6c2VjcmV0"));
}

TEST(BasicAuth, NoUsersLetsNobodyIn) {
  const BasicAuth auth({});
  EXPECT_FALSE(auth.Allows("", ""));
  EXPECT_FALSE(auth.AllowsHeader("Basic Og=="));
}

// crypt_r also knows older hashes, such as DES's "abJnggxhB/yWI" for
// "password"; only bcrypt's are taken.
TEST(BasicAuth, OnlyBcryptHashesLetIn) {
  const BasicAuth auth({{"des", "abJnggxhB/yWI"}, {"sha512", "$6$salt$"}, {"short", "$2y$04$"}});
  EXPECT_FALSE(auth.Allows("des", "password"));
  EXPECT_FALSE(auth.Allows("sha512", ""));
  EXPECT_FALSE(auth.Allows("short", ""));
}

TEST(BasicAuth, OnlySuccessesAreCachedAndStillNeedThePassword) {
  const BasicAuth auth({{"alice", Bcrypt("secret", 4)}});
  EXPECT_FALSE(auth.Allows("alice", "wrong"));
  EXPECT_FALSE(auth.Allows("nobody", "secret"));
  EXPECT_EQ(auth.CachedCount(), 0u);
  EXPECT_TRUE(auth.Allows("alice", "secret"));
  EXPECT_EQ(auth.CachedCount(), 1u);
  EXPECT_TRUE(auth.Allows("alice", "secret"));
  EXPECT_EQ(auth.CachedCount(), 1u);
  EXPECT_FALSE(auth.Allows("alice", "wrong"));
  EXPECT_FALSE(auth.Allows("alice", "secreT"));
}

TEST(BasicAuth, CacheIsBounded) {
  std::map<std::string, std::string> users;
  for (const char* user : {"a", "b", "c", "d"}) users[user] = Bcrypt(user, 4);
  const BasicAuth auth(users, 2);
  for (const char* user : {"a", "b", "c", "d", "a"}) EXPECT_TRUE(auth.Allows(user, user));
  EXPECT_EQ(auth.CachedCount(), 2u);
}

// A hash that the cache remembered a success for, replaced in a reload:
// the old password no longer works.
TEST(BasicAuth, NewHashNewCheck) {
  const BasicAuth before({{"alice", Bcrypt("old", 4)}});
  EXPECT_TRUE(before.Allows("alice", "old"));
  const BasicAuth after({{"alice", Bcrypt("new", 4)}});
  EXPECT_FALSE(after.Allows("alice", "old"));
  EXPECT_TRUE(after.Allows("alice", "new"));
}

TEST(BasicAuth, ManyThreadsAtOnce) {
  const BasicAuth auth({{"alice", Bcrypt("secret", 4)}, {"bob", Bcrypt("hunter2", 4)}}, 1);
  std::atomic<int> wrong_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const bool alice = (t + i) % 2 == 0;
        const bool right = i % 3 != 0;
        const std::string password =
            alice ? (right ? "secret" : "hunter2") : (right ? "hunter2" : "x");
        if (auth.Allows(alice ? "alice" : "bob", password) != right) ++wrong_answers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong_answers.load(), 0);
  EXPECT_EQ(auth.CachedCount(), 1u);
}

// The shortest of a few runs of a check, in seconds.
double ShortestCheck(const BasicAuth& auth, const std::string& user, const std::string& password) {
  double shortest = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(auth.Allows(user, password));
    shortest = std::min(
        shortest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return shortest;
}

// A refusal takes as long whoever the user is: an unknown user pays a
// bcrypt of the dearest cost among the users, and a known user's wrong
// password at a cheaper cost is held as long (the bound is loose: cost 4
// alone is some sixty times faster than cost 10).
TEST(BasicAuth, ARefusalTakesAsLongWhoeverTheUser) {
  const BasicAuth auth({{"cheap", Bcrypt("x", 4)}, {"dear", Bcrypt("y", 10)}});
  const double dear = ShortestCheck(auth, "dear", "wrong");
  for (const char* user : {"nobody", "cheap"}) {
    const double refused = ShortestCheck(auth, user, "wrong");
    EXPECT_GT(refused, dear / 4) << user << " " << refused << " s, dear " << dear << " s";
  }
  EXPECT_TRUE(auth.Allows("cheap", "x"));
}

// Hashes made the ways the exporter's guide tells operators: htpasswd, and Python.
TEST(BasicAuth, HashesOfTheOperatorsTools) {
  struct Tool {
    const char* name;
    std::string command;  // prints the hash of "pass word"
  };
  const Tool tools[] = {
      {"htpasswd",
       "command -v htpasswd >/dev/null && htpasswd -nbBC 10 '' 'pass word' | tr -d ':\\n'"},
      {"python3 crypt",
       "python3 -W ignore -c \"import crypt; "
       "print(crypt.crypt('pass word', crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))\""},
      {"python3 bcrypt",
       "python3 -c \"import bcrypt; "
       "print(bcrypt.hashpw(b'pass word', bcrypt.gensalt(10)).decode())\""},
  };
  int tried = 0;
  for (const Tool& tool : tools) {
    std::string hash;
    if (RunCommand(tool.command, &hash) != 0) continue;  // the tool is missing
    hash.erase(hash.find_last_not_of("\r\n") + 1);
    ++tried;
    std::string why;
    EXPECT_TRUE(IsBcryptHash(hash, &why)) << tool.name << ": " << hash << ": " << why;
    const BasicAuth auth({{"prometheus", hash}});
    EXPECT_TRUE(auth.Allows("prometheus", "pass word")) << tool.name << ": " << hash;
    EXPECT_FALSE(auth.Allows("prometheus", "pass-word")) << tool.name;
  }
  if (tried == 0) GTEST_SKIP() << "neither htpasswd nor Python's crypt or bcrypt is here";
}

}  // namespace
}  // namespace pexu::exporter
