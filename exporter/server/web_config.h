#ifndef PEXU_EXPORTER_SERVER_WEB_CONFIG_H_
#define PEXU_EXPORTER_SERVER_WEB_CONFIG_H_

// The web configuration file of Prometheus' exporters (--web.config.file):
// TLS for the exporter's HTTP server, the response headers it adds, and the
// users of basic auth with their bcrypt hashes. The files operators already
// have for Prometheus and its exporters load as they are, for the settings
// this exporter serves.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexu::exporter {

/// Whether and how the server asks a client for its certificate.
enum class ClientAuth {
  kNone,              // no certificate asked for
  kRequest,           // asked for, neither required nor checked
  kRequireAny,        // required, not checked against a CA
  kVerifyIfGiven,     // checked against the client CAs when given
  kRequireAndVerify,  // required and checked against the client CAs
};

/// The names the file gives to client auth types, TLS versions, cipher
/// suites and curves, with what each means to OpenSSL.
struct ClientAuthName {
  const char* name;
  ClientAuth type;
};
struct TlsVersionName {
  const char* name;
  int version;  // the protocol's version number, as OpenSSL counts it
};
struct CipherSuiteName {
  const char* name;     // the IANA name, as the file gives it
  const char* openssl;  // OpenSSL's name
  bool tls13;           // a TLS 1.3 suite: always on, not configurable
};
struct CurveName {
  const char* name;
  const char* openssl;  // OpenSSL's group name
};
extern const std::vector<ClientAuthName> kClientAuthNames;
extern const std::vector<TlsVersionName> kTlsVersionNames;
extern const std::vector<CipherSuiteName> kCipherSuiteNames;
extern const std::vector<CurveName> kCurveNames;

/// The response headers the file may set, each with the values it may take
/// (any value when the list is empty).
struct ResponseHeaderRule {
  const char* name;
  std::vector<const char*> values;
};
extern const std::vector<ResponseHeaderRule> kResponseHeaderRules;

constexpr int kTls12 = 0x0303;
constexpr int kTls13 = 0x0304;

/// The server's TLS settings, with the files' paths (taken from the web
/// config file's folder when relative) and their text as read at load. The
/// private key's text is wiped when the settings go.
struct TlsServerConfig {
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;  // "" when not given
  std::string cert_pem;
  std::string key_pem;
  std::string client_ca_pem;
  ClientAuth client_auth = ClientAuth::kNone;
  int min_version = kTls12;
  int max_version = 0;                                // 0: the newest the library knows
  std::vector<const CipherSuiteName*> cipher_suites;  // empty: the library's choice
  std::vector<const CurveName*> curves;               // empty: the library's choice
  bool prefer_server_cipher_suites = true;

  TlsServerConfig() = default;
  TlsServerConfig(const TlsServerConfig&) = default;
  TlsServerConfig& operator=(const TlsServerConfig&) = default;
  ~TlsServerConfig();
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;                        // none: plain HTTP
  std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
  std::map<std::string, std::string> basic_auth_users;       // user -> bcrypt hash; none: no login
  bool http2 = true;   // accepted as the format has it; the server speaks HTTP/1.1
  std::string source;  // the file, or "" without one
};

using WebConfigSnapshot = std::shared_ptr<const WebConfig>;

/// Plain HTTP, no headers added, no login: the exporter without a web
/// config file.
WebConfigSnapshot DefaultWebConfig();

/// Loads and checks a web config file and reads the files it names. Null
/// with one error line naming the file (and the line and key when the error
/// has one) on any fault: YAML syntax, an unknown or repeated key, an
/// unknown name of a version, client auth type, cipher suite or curve,
/// settings that contradict each other, a header the format does not let a
/// file set or a value it does not allow, a hash that is not bcrypt's, a
/// file that cannot be read, or a key file others may read. No message
/// holds the text of a key or a hash.
WebConfigSnapshot LoadWebConfig(const std::string& path, std::string* error);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_WEB_CONFIG_H_
