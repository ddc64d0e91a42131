#include "exporter/server/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace pexu::exporter {
namespace {

constexpr const char* kBcryptPrefixes[] = {"$2a$", "$2b$", "$2y$"};
constexpr char kBcryptAlphabet[] =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kBcryptHashSize = 60;  // "$2b$10$", 22 of salt, 31 of hash
constexpr size_t kBcryptSettingSize = 29;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;
constexpr int kCostWithoutUsers = 10;
constexpr size_t kCacheSecretSize = 32;

// Whether a character can be one of a bcrypt hash's salt or hash.
bool InBcryptAlphabet(char c) { return c != '\0' && std::strchr(kBcryptAlphabet, c) != nullptr; }

// The cost of a hash in bcrypt's form.
int CostOf(const std::string& hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

// Bytes from OpenSSL's generator, which seeds itself from the system.
std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1)
    throw std::runtime_error("no random bytes from OpenSSL");
  return bytes;
}

// The users whose hash is bcrypt's: crypt_r would take other forms too,
// some of them weak.
std::map<std::string, std::string> BcryptUsers(std::map<std::string, std::string> users) {
  std::string why;
  for (auto user = users.begin(); user != users.end();)
    user = IsBcryptHash(user->second, &why) ? std::next(user) : users.erase(user);
  return users;
}

// A bcrypt hash of the highest cost among the users that no password
// matches: a fresh salt and a random hash part.
std::string UnknownUserHash(const std::map<std::string, std::string>& users) {
  int cost = users.empty() ? kCostWithoutUsers : kMinCost;
  for (const auto& [user, hash] : users) cost = std::max(cost, CostOf(hash));
  const std::string salt = RandomBytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", cost, salt.data(), int(salt.size()), setting, sizeof setting))
    throw std::runtime_error("libcrypt makes no bcrypt salt");
  std::string hash(setting, kBcryptSettingSize);
  for (char byte : RandomBytes(kBcryptHashSize - kBcryptSettingSize))
    hash += kBcryptAlphabet[static_cast<unsigned char>(byte) % 64];
  return hash;
}

// Whether bcrypt of the password under the hash's salt and cost gives the
// hash; the work state, derived from the password, is wiped after.
bool BcryptMatches(const std::string& password, const std::string& hash) {
  auto work = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), hash.c_str(), work.get());
  const bool matches = result && std::strlen(result) == hash.size() &&
                       CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(work.get(), sizeof *work);
  return matches;
}

// Whether `text` is `lower` in any case; `lower` is in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// The text without the spaces and tabs around it.
std::string_view Trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Whether the text is padded base64: its alphabet, whole groups of four,
// "=" only as the last one or two characters.
bool IsPaddedBase64(std::string_view text, size_t* padding) {
  if (text.empty() || text.size() % 4 != 0) return false;
  *padding = text.size() - (text.find_last_not_of('=') + 1);
  if (*padding > 2) return false;
  return std::all_of(text.begin(), text.end() - *padding, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  });
}

// The bytes of padded base64, decoded by OpenSSL.
bool DecodeBase64(std::string_view text, std::string* bytes) {
  size_t padding = 0;
  if (!IsPaddedBase64(text, &padding)) return false;
  bytes->assign(text.size() / 4 * 3, '\0');
  const int size =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (size < 0) return false;
  bytes->resize(size_t(size) - padding);
  return true;
}

// Adds a field with its length first, so that no two lists of fields
// give the same message.
void AppendField(std::string* message, const std::string& field) {
  const uint64_t size = field.size();
  message->append(reinterpret_cast<const char*>(&size), sizeof size);
  message->append(field);
}

}  // namespace

bool IsBcryptHash(const std::string& hash, std::string* why) {
  const bool known_prefix =
      std::any_of(std::begin(kBcryptPrefixes), std::end(kBcryptPrefixes),
                  [&](const char* prefix) { return hash.compare(0, 4, prefix) == 0; });
  if (!known_prefix) {
    *why = "not a bcrypt hash (one starts with $2a$, $2b$ or $2y$)";
  } else if (hash.size() < 7 || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
             !std::isdigit(static_cast<unsigned char>(hash[5])) || hash[6] != '$') {
    *why = "not a bcrypt hash (a two-digit cost and \"$\" follow its start)";
  } else if (CostOf(hash) < kMinCost || CostOf(hash) > kMaxCost) {
    *why = "bcrypt cost " + std::to_string(CostOf(hash)) + " is outside 04 to 31";
  } else if (hash.size() != kBcryptHashSize) {
    *why = "a bcrypt hash has 60 characters, this one " + std::to_string(hash.size());
  } else if (!std::all_of(hash.begin() + 7, hash.end(), InBcryptAlphabet)) {
    *why = "the bcrypt hash holds a character outside bcrypt's alphabet";
  } else {
    return true;
  }
  return false;
}

bool ParseBasicAuthorization(std::string_view value, std::string* user, std::string* password) {
  constexpr std::string_view kScheme = "basic";
  if (value.size() <= kScheme.size() || !EqualsIgnoringCase(value.substr(0, 5), kScheme) ||
      value[kScheme.size()] != ' ')
    return false;
  std::string credentials;
  if (!DecodeBase64(Trimmed(value.substr(kScheme.size() + 1)), &credentials)) return false;
  const size_t colon = credentials.find(':');
  const bool ok = colon != std::string::npos;
  if (ok) {
    *user = credentials.substr(0, colon);
    *password = credentials.substr(colon + 1);
  }
  OPENSSL_cleanse(credentials.data(), credentials.size());
  return ok;
}

BasicAuth::BasicAuth(std::map<std::string, std::string> users, size_t cache_capacity)
    : users_(BcryptUsers(std::move(users))),
      unknown_user_hash_(UnknownUserHash(users_)),
      cache_secret_(RandomBytes(kCacheSecretSize)),
      cache_capacity_(cache_capacity) {}

bool BasicAuth::AllowsHeader(std::string_view authorization) const {
  std::string user, password;
  if (!ParseBasicAuthorization(authorization, &user, &password)) return false;
  const bool allowed = Allows(user, password);
  OPENSSL_cleanse(password.data(), password.size());
  return allowed;
}

bool BasicAuth::Allows(const std::string& user, const std::string& password) const {
  if (password.find('\0') != std::string::npos) return false;  // crypt_r would cut it there
  const auto entry = users_.find(user);
  const bool known = entry != users_.end();
  const std::string& hash = known ? entry->second : unknown_user_hash_;
  const std::string key = CacheKey(user, hash, password);
  if (known && Remembered(key)) return true;
  const auto start = std::chrono::steady_clock::now();
  const bool allowed = BcryptMatches(password, hash) && known;
  if (allowed) Remember(key);
  if (!allowed) HoldRefusal(start);
  return allowed;
}

// A refusal lasts at least as long as a bcrypt of the dearest cost, timed
// at the first refusal: a known user's wrong password at a cheaper cost
// then takes as long as an unknown user's.
void BasicAuth::HoldRefusal(std::chrono::steady_clock::time_point start) const {
  using std::chrono::nanoseconds;
  long long floor = refusal_floor_ns_.load();
  if (floor < 0) {
    const auto timing = std::chrono::steady_clock::now();
    BcryptMatches("", unknown_user_hash_);
    floor = std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - timing)
                .count();
    refusal_floor_ns_.store(floor);
  }
  const auto until = start + nanoseconds(floor);
  if (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

bool BasicAuth::Remembers(std::string_view authorization) const {
  std::string user, password;
  if (!ParseBasicAuthorization(authorization, &user, &password)) return false;
  const auto entry = users_.find(user);
  const bool remembered =
      entry != users_.end() && password.find('\0') == std::string::npos &&
      Remembered(CacheKey(user, entry->second, password));
  OPENSSL_cleanse(password.data(), password.size());
  return remembered;
}

size_t BasicAuth::CachedCount() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cache_.size();
}

std::string BasicAuth::CacheKey(const std::string& user, const std::string& hash,
                                const std::string& password) const {
  std::string message;
  AppendField(&message, user);
  AppendField(&message, hash);
  message += password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), cache_secret_.data(), int(cache_secret_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  OPENSSL_cleanse(message.data(), message.size());
  return std::string(reinterpret_cast<const char*>(digest), size);
}

bool BasicAuth::Remembered(const std::string& key) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cache_.count(key) != 0;
}

void BasicAuth::Remember(const std::string& key) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_capacity_ == 0 || !cache_.insert(key).second) return;
  cache_order_.push_back(key);
  if (cache_order_.size() > cache_capacity_) {
    cache_.erase(cache_order_.front());
    cache_order_.pop_front();
  }
}

}  // namespace pexu::exporter
