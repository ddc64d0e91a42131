/*
 * Reads a web config file into a WebConfig: LoadWebConfig reads the file and parses its YAML, and
 * ReadWebConfig walks the three top-level sections into one result. The TLS readers check names
 * against the tables above, weigh the settings against each other and read the certificate, key
 * and CA files named, taking relative names from the web config's folder. The first fault ends the
 * read through FailAt; LoadWebConfig turns it, or a YAML syntax error, into one line prefixed by
 * the file's path and returns null.
 */
#include "exporter/server/web_config.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "exporter/server/basic_auth.h"
#include "exporter/config/private_file.h"
#include "exporter/config/yaml_fields.h"

namespace pexu::exporter {

const std::vector<ClientAuthName> kClientAuthNames = {
    {"NoClientCert", ClientAuth::kNone},
    {"RequestClientCert", ClientAuth::kRequest},
    {"RequireAnyClientCert", ClientAuth::kRequireAny},
    {"RequireClientCert", ClientAuth::kRequireAny},  // the older name of the same
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify},
};

// Lookup matches names exactly, so "tls13" is unknown; ReadVersions compares the values as
// numbers.
const std::vector<TlsVersionName> kTlsVersionNames = {
    {"TLS10", 0x0301},
    {"TLS11", 0x0302},
    {"TLS12", 0x0303},
    {"TLS13", 0x0304},
};

// The tls13 entries keep one name for both sides; ReadCipherSuites refuses a list of only those
// unless min_version is TLS13.
const std::vector<CipherSuiteName> kCipherSuiteNames = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", false},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", false},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", false},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
};

const std::vector<CurveName> kCurveNames = {
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
};

const std::vector<ResponseHeaderRule> kResponseHeaderRules = {
    {"Content-Security-Policy", {}},         {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}}, {"X-XSS-Protection", {}},
    {"Strict-Transport-Security", {}},
};

// Because the destructor and the copy operations are declared, no move is generated: a move
// copies, and each copy wipes its own key text when it goes.
TlsServerConfig::~TlsServerConfig() { OPENSSL_cleanse(key_pem.data(), key_pem.size()); }

namespace {

// The names of a table, for a message: "A, B or C".
template <typename Table>
std::string NamesOf(const Table& table) {
  std::string names;
  for (size_t i = 0; i < table.size(); ++i) {
    // For kCurveNames the last entry gets " or " and the others ", ", giving "CurveP256,
    // CurveP384, CurveP521 or X25519".
    if (i > 0) names += i + 1 == table.size() ? " or " : ", ";
    names += table[i].name;
  }
  return names;
}

// The entry of a table that has the name the file gives; `what` names the
// setting in the message when there is none.
template <typename Table>
const typename Table::value_type& Lookup(const Table& table, const YAML::Node& node,
                                         const std::string& path, const char* what) {
  // The first entry with exactly this name wins; otherwise the message lists every name of the
  // table in its order.
  const std::string name = ScalarAt(node, path, what);
  for (const auto& entry : table)
    if (name == entry.name) return entry;
  FailAt(node, path, std::string("unknown ") + what + " \"" + name + "\" (" + NamesOf(table) + ")");
}

// The text of an optional key; "" when it is absent or has no value.
std::string TextOf(const YAML::Node& section, const char* key, const std::string& path,
                   const char* expected) {
  const YAML::Node node = section[key];
  if (!node || node.IsNull()) return "";
  return ScalarAt(node, path + "." + key, expected);
}

// A file that a setting names, read whole; `what` names it in the message.
std::string ReadNamedFile(const YAML::Node& section, const char* key, const std::string& path,
                          const std::string& file, const char* what, bool holds_secret) {
  std::string text, why;
  if (!ReadPrivateFile(file, what, holds_secret, &text, &why))
    FailAt(section[key], path + "." + key, why);
  return text;
}

// A list of names of a table's entries, in the file's order.
template <typename Table>
std::vector<const typename Table::value_type*> ReadNameList(const YAML::Node& node,
                                                            const std::string& path,
                                                            const Table& table, const char* what) {
  std::vector<const typename Table::value_type*> entries;
  // An absent or null list is empty, leaving the choice to the library; each item's path carries
  // its index, as "cipher_suites[1]".
  if (!node || node.IsNull()) return entries;
  if (!node.IsSequence()) FailAt(node, path, std::string("expected a list of ") + what + " names");
  for (size_t i = 0; i < node.size(); ++i)
    entries.push_back(&Lookup(table, node[i], path + "[" + std::to_string(i) + "]", what));
  return entries;
}

// The lowest and highest TLS versions served.
void ReadVersions(const YAML::Node& node, const std::string& path, TlsServerConfig* tls) {
  if (node["min_version"])
    tls->min_version =
        Lookup(kTlsVersionNames, node["min_version"], path + ".min_version", "TLS version").version;
  if (node["max_version"])
    tls->max_version =
        Lookup(kTlsVersionNames, node["max_version"], path + ".max_version", "TLS version").version;
  // A max_version of 0 skips the check. Example: min_version TLS13 with max_version TLS12 fails at
  // max_version's line; equal values pass.
  if (tls->max_version != 0 && tls->max_version < tls->min_version)
    FailAt(node["max_version"], path + ".max_version", "below min_version");
}

// The suites for TLS 1.2 and below, and whose order picks one.
void ReadCipherSuites(const YAML::Node& node, const std::string& path, TlsServerConfig* tls) {
  tls->cipher_suites = ReadNameList(node["cipher_suites"], path + ".cipher_suites",
                                    kCipherSuiteNames, "cipher suite");
  const bool names_tls12_suite =
      std::any_of(tls->cipher_suites.begin(), tls->cipher_suites.end(),
                  [](const CipherSuiteName* suite) { return !suite->tls13; });
  // A list of TLS 1.3 suites only is refused unless min_version is TLS13, since those suites are
  // always on. This reads min_version, so ReadVersions must run first. Example:
  // [TLS_AES_128_GCM_SHA256] with the default TLS12 fails.
  if (!tls->cipher_suites.empty() && !names_tls12_suite && tls->min_version < kTls13)
    FailAt(node["cipher_suites"], path + ".cipher_suites",
           "names TLS 1.3 suites only, which are always on; name suites for TLS 1.2 "
           "or set min_version: TLS13");
  if (node["prefer_server_cipher_suites"])
    tls->prefer_server_cipher_suites =
        BoolAt(node["prefer_server_cipher_suites"], path + ".prefer_server_cipher_suites");
}

// Client certificates: the type, and the CAs that the checking types need
// and that only they may use.
void ReadClientAuth(const YAML::Node& node, const std::string& path, const std::string& folder,
                    TlsServerConfig* tls) {
  if (!TextOf(node, "client_auth_type", path, "a client auth type").empty())
    tls->client_auth = Lookup(kClientAuthNames, node["client_auth_type"],
                              path + ".client_auth_type", "client_auth_type")
                           .type;
  const std::string ca_file = TextOf(node, "client_ca_file", path, "a file name");
  const bool verifies = tls->client_auth == ClientAuth::kVerifyIfGiven ||
                        tls->client_auth == ClientAuth::kRequireAndVerify;
  // A CA file with kNone fails here; kRequest and kRequireAny pass with or without one, and a file
  // that is given is read below.
  if (!ca_file.empty() && tls->client_auth == ClientAuth::kNone)
    FailAt(node["client_ca_file"], path + ".client_ca_file",
           "given without a client_auth_type that asks for client certificates "
           "(RequireAndVerifyClientCert checks them against it)");
  // A checking type without a CA file fails, since there are no CAs to check against.
  if (ca_file.empty() && verifies)
    FailAt(node["client_auth_type"], path + ".client_auth_type",
           "checks client certificates but no client_ca_file names the CAs to check them against");
  if (ca_file.empty()) return;
  // The tests show "../server.crt" becoming folder + "/../server.crt", and an absolute path kept
  // as it is.
  tls->client_ca_file = PathFromFolder(folder, ca_file);
  tls->client_ca_pem =
      ReadNamedFile(node, "client_ca_file", path, tls->client_ca_file, "client CA file", false);
}

// The server certificate and its key; both are needed once TLS is asked for.
void ReadCertificate(const YAML::Node& node, const std::string& path, const std::string& folder,
                     TlsServerConfig* tls) {
  const std::string cert_file = TextOf(node, "cert_file", path, "a file name");
  const std::string key_file = TextOf(node, "key_file", path, "a file name");
  // Both names are checked before either file is read; a section that lacks both reports
  // cert_file.
  if (cert_file.empty()) FailAt(node, path, "missing cert_file");
  if (key_file.empty()) FailAt(node, path, "missing key_file");
  tls->cert_file = PathFromFolder(folder, cert_file);
  tls->key_file = PathFromFolder(folder, key_file);
  tls->cert_pem = ReadNamedFile(node, "cert_file", path, tls->cert_file, "certificate file", false);
  tls->key_pem = ReadNamedFile(node, "key_file", path, tls->key_file, "key file", true);
}

// TLS is on when the section names a certificate, a key or client
// certificates; a section with only other settings is a mistake.
bool AsksForTls(const YAML::Node& node, const std::string& path) {
  // Any of these four keys with a value turns TLS on, and ReadCertificate then demands both files;
  // an empty section gives no TLS, and other keys alone fail.
  for (const char* key : {"cert_file", "key_file", "client_auth_type", "client_ca_file"})
    if (!TextOf(node, key, path, "a name").empty()) return true;
  if (!IsEmptyValue(node))
    FailAt(node, path, "settings without cert_file and key_file (give both to serve TLS)");
  return false;
}

// The TLS settings, with the files they name read; none without TLS.
std::optional<TlsServerConfig> ReadTls(const YAML::Node& node, const std::string& folder) {
  const std::string path = "tls_server_config";
  if (node.IsNull()) return std::nullopt;
  CheckMapping(
      node, path,
      {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version", "max_version",
       "cipher_suites", "curve_preferences", "prefer_server_cipher_suites"});
  if (!AsksForTls(node, path)) return std::nullopt;
  TlsServerConfig tls;
  // ReadVersions must come before ReadCipherSuites; the files are read last, the CA file before
  // the certificate and key.
  ReadVersions(node, path, &tls);
  ReadCipherSuites(node, path, &tls);
  tls.curves =
      ReadNameList(node["curve_preferences"], path + ".curve_preferences", kCurveNames, "curve");
  ReadClientAuth(node, path, folder, &tls);
  ReadCertificate(node, path, folder, &tls);
  return tls;
}

// The node of a mapping's entry that a message points at: its value, or
// its key when the value is empty (yaml-cpp places an empty value on the
// next line).
YAML::Node ValueOrKey(const YAML::Node& key, const YAML::Node& value) {
  // Example: "alice:" with no hash has a null value, so the message points at the key's line.
  return value.IsNull() ? key : value;
}

// One header the file sets: a name the format lets it set, a value it
// allows; a blank value sets nothing.
void ReadHeader(const YAML::Node& name_node, const YAML::Node& value_node, const std::string& path,
                WebConfig* config) {
  const std::string name = name_node.Scalar();
  const std::string item = path + "." + name;
  const auto rule = std::find_if(kResponseHeaderRules.begin(), kResponseHeaderRules.end(),
                                 [&](const ResponseHeaderRule& r) { return name == r.name; });
  if (rule == kResponseHeaderRules.end())
    FailAt(name_node, item, "this header cannot be set (" + NamesOf(kResponseHeaderRules) + ")");
  const YAML::Node place = ValueOrKey(name_node, value_node);
  const std::string value = value_node.IsNull() ? "" : ScalarAt(value_node, item, "a header value");
  // Bytes below 0x20 and 0x7f are refused, so a CR or LF cannot end the header early once
  // LoadWebAccess joins it into header_lines.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    FailAt(place, item, "the value holds a control character");
  // A blank value on a header with a value list matches none of them and fails, so only headers
  // with free values can be left blank.
  if (!rule->values.empty() &&
      std::none_of(rule->values.begin(), rule->values.end(),
                   [&](const char* allowed) { return value == allowed; })) {
    std::string allowed;
    for (const char* v : rule->values) allowed += std::string(allowed.empty() ? "" : " or ") + v;
    FailAt(place, item, "\"" + value + "\" is not allowed (" + allowed + ")");
  }
  if (!value.empty()) config->headers.emplace_back(name, value);
}

// HTTP/2 (taken, not served) and the headers added to answers.
void ReadHttp(const YAML::Node& node, WebConfig* config) {
  const std::string path = "http_server_config";
  if (node.IsNull()) return;
  CheckMapping(node, path, {"http2", "headers"});
  // http2 is checked to be a boolean and stored; nothing in this file reads it.
  if (node["http2"]) config->http2 = BoolAt(node["http2"], path + ".http2");
  const YAML::Node headers = node["headers"];
  if (!headers || headers.IsNull()) return;
  // No key list is given, so any name passes here and ReadHeader judges it; a repeated name still
  // fails.
  CheckMapping(headers, path + ".headers");
  for (const auto& entry : headers)
    ReadHeader(entry.first, entry.second, path + ".headers", config);
}

// The users and their hashes; the message of a bad hash never holds it.
void ReadUsers(const YAML::Node& node, WebConfig* config) {
  const std::string path = "basic_auth_users";
  if (node.IsNull()) return;
  CheckMapping(node, path);
  for (const auto& entry : node) {
    const std::string user = entry.first.Scalar();
    const std::string item = path + "." + user;
    // Basic auth joins user and password with a colon and splits at the first one, so such a name
    // could never match; an empty name passes.
    if (user.find(':') != std::string::npos)
      FailAt(entry.first, item, "a user name with a colon cannot log in with basic auth");
    const std::string hash =
        entry.second.IsNull() ? "" : ScalarAt(entry.second, item, "a bcrypt hash");
    std::string why;
    if (!IsBcryptHash(hash, &why)) FailAt(ValueOrKey(entry.first, entry.second), item, why);
    config->basic_auth_users[user] = hash;
  }
}

// Builds the web config from the parsed file; throws YamlFieldError.
std::shared_ptr<WebConfig> ReadWebConfig(const YAML::Node& root, const std::string& path) {
  auto config = std::make_shared<WebConfig>();
  config->source = path;
  // The source is already set, so an empty file or one with only comments gives the defaults and
  // still names the file.
  if (!root.IsDefined() || root.IsNull()) return config;
  CheckMapping(root, "top level", {"tls_server_config", "http_server_config", "basic_auth_users"});
  // Relative file names in the TLS section come from the web config's folder, not the working
  // folder.
  if (root["tls_server_config"]) config->tls = ReadTls(root["tls_server_config"], FolderOf(path));
  if (root["http_server_config"]) ReadHttp(root["http_server_config"], config.get());
  if (root["basic_auth_users"]) ReadUsers(root["basic_auth_users"], config.get());
  return config;
}

}  // namespace

WebConfigSnapshot DefaultWebConfig() { return std::make_shared<WebConfig>(); }

WebConfigSnapshot LoadWebConfig(const std::string& path, std::string* error) {
  std::string text;
  // The web config itself passes holds_secret false; the tests show a file writable by group or
  // others refused before any YAML is read.
  if (!ReadPrivateFile(path, "web config file", false, &text, error)) return nullptr;
  try {
    // Faults from ReadWebConfig arrive as YamlFieldError, whose text already holds the line and
    // the key path.
    return ReadWebConfig(YAML::Load(text), path);
  } catch (const YamlFieldError& e) {
    *error = path + ": " + e.text;
  } catch (const YAML::Exception& e) {
    *error = path + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
  }
  return nullptr;
}

}  // namespace pexu::exporter
