#ifndef PEXU_EXPORTER_SERVER_BASIC_AUTH_H_
#define PEXU_EXPORTER_SERVER_BASIC_AUTH_H_

// HTTP basic auth against users and their bcrypt hashes, checked by the
// system's crypt_r, with the successes cached so that a scrape does not pay
// bcrypt each time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pexu::exporter {

/// Whether `hash` is a bcrypt hash: "$2a$", "$2b$" or "$2y$", a two-digit
/// cost from 04 to 31, "$", and 53 characters of bcrypt's base64, 60 in all.
/// When not, `why` says what is wrong without quoting the hash.
bool IsBcryptHash(const std::string& hash, std::string* why);

/// The user and password of an Authorization header's value of scheme
/// Basic (the scheme's name in any case); false when the value is not one.
bool ParseBasicAuthorization(std::string_view value, std::string* user, std::string* password);

/// Checks credentials against the users of the web config (a user whose
/// hash is not bcrypt's is left out). Its time does
/// not tell whether a user exists: an unknown user pays one bcrypt, of the
/// highest cost among the users, against a hash nothing matches, and every
/// refusal lasts at least as long as such a bcrypt. A success
/// is remembered under a keyed hash of the user, the password and the
/// stored hash (never the password itself), up to `cache_capacity` of
/// them, the oldest forgotten first. Safe to use from many threads.
class BasicAuth {
 public:
  static constexpr size_t kDefaultCacheCapacity = 1024;

  explicit BasicAuth(std::map<std::string, std::string> users,
                     size_t cache_capacity = kDefaultCacheCapacity);

  /// Whether the value of an Authorization header names a user and the
  /// right password.
  bool AllowsHeader(std::string_view authorization) const;

  /// Whether the password is the user's.
  bool Allows(const std::string& user, const std::string& password) const;

  /// Whether the header's credentials succeeded before and are remembered:
  /// true needs no bcrypt; false tells nothing (AllowsHeader then decides).
  bool Remembers(std::string_view authorization) const;

  /// How many successes are remembered.
  size_t CachedCount() const;

 private:
  std::string CacheKey(const std::string& user, const std::string& hash,
                       const std::string& password) const;
  bool Remembered(const std::string& key) const;
  void Remember(const std::string& key) const;
  void HoldRefusal(std::chrono::steady_clock::time_point start) const;

  const std::map<std::string, std::string> users_;
  const std::string unknown_user_hash_;
  const std::string cache_secret_;  // random, this object's own
  const size_t cache_capacity_;
  mutable std::atomic<long long> refusal_floor_ns_{-1};  // -1: not yet timed
  mutable std::mutex cache_mutex_;
  mutable std::unordered_set<std::string> cache_;
  mutable std::deque<std::string> cache_order_;  // oldest first
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_BASIC_AUTH_H_
