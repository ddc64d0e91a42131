// Loading the web config: what good files give, each fault's one error
// line, and the same files put to Prometheus' own checker, promtool.

#include "exporter/server/web_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "exporter/server/test_certificates.h"

namespace pexu::exporter {
namespace {

// A bcrypt hash (cost 4) that only the tests use.
constexpr char kHash[] = "$2y$04$ksyG.RLBSX49mNMUL7cj2OxLqDebCHjGyScsA4u3.ydPQ.lPD4qoe";

// The smallest TLS section; its relative names resolve against the folder of web.yml, where the
// test certificates lie.
constexpr char kTls[] =
    "tls_server_config:\n"
    "  cert_file: server.crt\n"
    "  key_file: server.key\n";

// The static runs `command -v promtool` once per process, on the first call; every later call
// returns that first answer.
bool PromtoolPresent() {
  std::string output;
  static const bool present = RunCommand("command -v promtool", &output) == 0;
  return present;
}

// promtool's verdict on a web config file; none when promtool is missing.
std::optional<bool> PromtoolAccepts(const std::string& path, std::string* output) {
  if (!PromtoolPresent()) return std::nullopt;
  // The path is quoted in single quotes for the shell; the exit status alone gives the verdict,
  // and promtool's text goes to `output`.
  return RunCommand("promtool check web-config '" + path + "'", output) == 0;
}

// The certificates are made once for the tests of a process; each web
// config file is written beside them, so that it names them by relative
// paths.
class WebConfigFiles : public CertificatesTest {
 protected:
  // Every call overwrites the same web.yml, so a promtool check must come right after the load it
  // concerns; 0600 passes the loader's mode checks.
  std::string Write(const std::string& yaml, unsigned mode = 0600) {
    return WriteFile(certificates_->Path("web.yml"), yaml, mode);
  }

  // error_ is cleared first, so a message from an earlier load cannot pass for this one.
  WebConfigSnapshot Load(const std::string& yaml, unsigned mode = 0600) {
    error_.clear();
    return LoadWebConfig(Write(yaml, mode), &error_);
  }

  std::string error_;
};

// min_version TLS13 with a TLS 1.2 suite in the list passes, since the list then names a suite
// that is not TLS 1.3; suites and curves keep the file's order.
TEST_F(WebConfigFiles, EveryTlsSettingAsWritten) {
  const WebConfigSnapshot config =
      Load(std::string(kTls) +
           "  client_auth_type: RequireAndVerifyClientCert\n"
           "  client_ca_file: ca.crt\n"
           "  min_version: TLS13\n"
           "  max_version: TLS13\n"
           "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, "
           "TLS_AES_256_GCM_SHA384]\n"
           "  curve_preferences: [X25519, CurveP384]\n"
           "  prefer_server_cipher_suites: false\n");
  ASSERT_TRUE(config) << error_;
  // Asserted, because every check below reads through the optional.
  ASSERT_TRUE(config->tls);
  const TlsServerConfig& tls = *config->tls;
  EXPECT_EQ(tls.cert_file, certificates_->Path("server.crt"));
  EXPECT_EQ(tls.key_file, certificates_->Path("server.key"));
  EXPECT_EQ(tls.client_ca_file, certificates_->Path("ca.crt"));
  // The file texts are kept as read, so they must match the files exactly.
  EXPECT_EQ(tls.cert_pem, FileText(certificates_->Path("server.crt")));
  EXPECT_EQ(tls.key_pem, FileText(certificates_->Path("server.key")));
  EXPECT_EQ(tls.client_ca_pem, FileText(certificates_->Path("ca.crt")));
  EXPECT_EQ(tls.client_auth, ClientAuth::kRequireAndVerify);
  EXPECT_EQ(tls.min_version, kTls13);
  EXPECT_EQ(tls.max_version, kTls13);
  ASSERT_EQ(tls.cipher_suites.size(), 2u);
  EXPECT_STREQ(tls.cipher_suites[0]->openssl, "ECDHE-ECDSA-AES128-GCM-SHA256");
  // The second suite is a TLS 1.3 one, kept in the list beside the TLS 1.2 suite.
  EXPECT_TRUE(tls.cipher_suites[1]->tls13);
  ASSERT_EQ(tls.curves.size(), 2u);
  EXPECT_STREQ(tls.curves[0]->openssl, "X25519");
  EXPECT_STREQ(tls.curves[1]->openssl, "P-384");
  EXPECT_FALSE(tls.prefer_server_cipher_suites);
}

// The values a TLS section takes when it names only the certificate and the key.
TEST_F(WebConfigFiles, TlsDefaults) {
  const WebConfigSnapshot config = Load(kTls);
  ASSERT_TRUE(config) << error_;
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kNone);
  EXPECT_EQ(config->tls->min_version, kTls12);
  EXPECT_EQ(config->tls->max_version, 0);
  EXPECT_TRUE(config->tls->cipher_suites.empty());
  EXPECT_TRUE(config->tls->curves.empty());
  EXPECT_TRUE(config->tls->prefer_server_cipher_suites);
  // With no client auth asked for, no CA file is read.
  EXPECT_TRUE(config->tls->client_ca_pem.empty());
}

TEST_F(WebConfigFiles, WithoutTlsHeadersOrUsers) {
  // An empty file, "{}" under tls_server_config, a null TLS section beside a null user section,
  // and an HTTP section with only http2: each gives plain HTTP, no headers and no users, and none
  // of them is an error.
  for (const char* yaml : {"", "tls_server_config: {}\n", "tls_server_config:\nbasic_auth_users:\n",
                           "http_server_config:\n  http2: false\n"}) {
    const WebConfigSnapshot config = Load(yaml);
    ASSERT_TRUE(config) << yaml << ": " << error_;
    EXPECT_FALSE(config->tls) << yaml;
    EXPECT_TRUE(config->headers.empty()) << yaml;
    EXPECT_TRUE(config->basic_auth_users.empty()) << yaml;
    // The source holds the path even when the file sets nothing.
    EXPECT_EQ(config->source, certificates_->Path("web.yml"));
  }
  // Without a file the defaults match the loaded empty file, except that the source stays empty.
  const WebConfigSnapshot defaults = DefaultWebConfig();
  EXPECT_FALSE(defaults->tls);
  EXPECT_TRUE(defaults->basic_auth_users.empty());
}

TEST_F(WebConfigFiles, HeadersAndUsersAsWritten) {
  // The empty Content-Security-Policy value is dropped, while the empty user name "" is kept as a
  // user.
  const WebConfigSnapshot config =
      Load(std::string("http_server_config:\n"
                       "  http2: false\n"
                       "  headers:\n"
                       "    X-Frame-Options: sameorigin\n"
                       "    X-Content-Type-Options: nosniff\n"
                       "    Content-Security-Policy: \"\"\n"
                       "    Strict-Transport-Security: max-age=31536000\n"
                       "basic_auth_users:\n"
                       "  prometheus: ") +
           kHash + "\n  \"\": " + kHash + "\n");
  ASSERT_TRUE(config) << error_;
  EXPECT_FALSE(config->http2);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Frame-Options", "sameorigin"},
      {"X-Content-Type-Options", "nosniff"},
      {"Strict-Transport-Security", "max-age=31536000"}};
  EXPECT_EQ(config->headers, headers);  // a blank value sets nothing
  const std::map<std::string, std::string> users = {{"prometheus", kHash}, {"", kHash}};
  EXPECT_EQ(config->basic_auth_users, users);
}

// Paths are taken from the web config file's folder, whatever the working
// folder.
TEST_F(WebConfigFiles, RelativePathsFromTheFilesFolder) {
  // A subfolder holding web.yml, so a relative path must climb out of it to reach the certificate.
  const std::string folder = certificates_->Path("sub");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = WriteFile(folder + "/web.yml",
                                     "tls_server_config:\n"
                                     "  cert_file: ../server.crt\n"
                                     "  key_file: " +
                                         certificates_->Path("server.key") + "\n");
  // Loaded by its own path rather than through Write, which would put the file beside the
  // certificates.
  const WebConfigSnapshot config = LoadWebConfig(path, &error_);
  ASSERT_TRUE(config) << error_;
  // A relative path is joined to the folder as written, without folding the "..", while an
  // absolute one is kept as it is.
  EXPECT_EQ(config->tls->cert_file, folder + "/../server.crt");
  EXPECT_EQ(config->tls->key_file, certificates_->Path("server.key"));
}

// Files that load, and that Prometheus' checker passes too.
TEST_F(WebConfigFiles, GoodFilesPassPromtool) {
  // kHash + 7 skips its seven-character "$2y$04$" prefix, so bob and carol get the same remainder
  // under the $2a$ and $2b$ prefixes.
  const std::string users = std::string("basic_auth_users:\n  alice: ") + kHash +
                            "\n  bob: $2a$04$" + (kHash + 7) + "\n  carol: $2b$04$" + (kHash + 7) +
                            "\n";
  // Covers every client auth name, the lowest version, a full version range, an absolute path,
  // headers with fixed and free values, and users with and without TLS.
  const std::vector<std::string> files = {
      "",
      kTls,
      std::string(kTls) + "  client_auth_type: NoClientCert\n",
      std::string(kTls) + "  client_auth_type: RequestClientCert\n",
      std::string(kTls) + "  client_auth_type: RequireAnyClientCert\n",
      std::string(kTls) + "  client_auth_type: RequireClientCert\n",
      std::string(kTls) + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n",
      std::string(kTls) +
          "  client_auth_type: RequireAndVerifyClientCert\n"
          "  client_ca_file: ca.crt\n  min_version: TLS12\n  max_version: TLS13\n"
          "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n"
          "  curve_preferences: [CurveP256, CurveP521, X25519]\n"
          "  prefer_server_cipher_suites: true\n",
      std::string(kTls) + "  min_version: TLS10\n",
      "tls_server_config:\n  cert_file: " + certificates_->Path("server.crt") +
          "\n  key_file: " + certificates_->Path("server.key") + "\n",
      "http_server_config:\n  http2: true\n  headers:\n    X-Frame-Options: deny\n"
      "    X-XSS-Protection: \"1; mode=block\"\n",
      users,
      std::string(kTls) + users,
  };
  for (const std::string& yaml : files) {
    // Load writes web.yml, and promtool checks that same file before the next case overwrites it.
    const WebConfigSnapshot config = Load(yaml);
    EXPECT_TRUE(config) << yaml << "\n" << error_;
    std::string output;
    const std::optional<bool> accepted = PromtoolAccepts(certificates_->Path("web.yml"), &output);
    if (accepted) {
      // promtool is asked only when it is present; without it the loads are still checked.
      EXPECT_TRUE(*accepted) << yaml << "\n" << output;
    }
  }
  // The skip comes after the loop, so the failures of the loads above still count.
  if (!PromtoolPresent()) GTEST_SKIP() << "promtool is missing: the files were not checked by it";
}

// The example the package installs: all commented out, so the defaults.
TEST_F(WebConfigFiles, ShippedExampleIsValidAndEmpty) {
  // The macro names the example's path; it is copied into web.yml with mode 0640, so a
  // group-readable web config loads.
  const WebConfigSnapshot config = Load(FileText(PEXU_WEB_CONFIG_EXAMPLE), 0640);
  ASSERT_TRUE(config) << error_;
  EXPECT_FALSE(config->tls);
  EXPECT_TRUE(config->headers.empty());
  EXPECT_TRUE(config->basic_auth_users.empty());
  std::string output;
  const std::optional<bool> accepted = PromtoolAccepts(certificates_->Path("web.yml"), &output);
  // The loader's checks have already run; only promtool's verdict is skipped.
  if (!accepted) GTEST_SKIP() << "promtool is missing";
  EXPECT_TRUE(*accepted) << output;
}

struct BadFile {
  const char* name;
  std::string yaml;
  std::string error;   // the message after the file's name
  bool promtool_too;   // promtool refuses it as well (else only this exporter)
  std::string secret;  // text the message must not hold
};

// Each fault: one line naming the file, the line and the key; the same
// verdict from promtool where its format's rules say so, and a stricter
// one here where a file would be unsafe or could not work.
TEST_F(WebConfigFiles, EachFaultOneLine) {
  // Copies of the test key and certificate with modes 0644 and 0664, for the cases that refuse a
  // key others may read and a certificate its group may write.
  WriteFile(certificates_->Path("open.key"), FileText(certificates_->Path("server.key")), 0644);
  WriteFile(certificates_->Path("group-writable.crt"), FileText(certificates_->Path("server.crt")),
            0664);
  // Each one fails the hash check, and none may appear in the message that check gives.
  const std::string bad_hashes[] = {
      "$2x$04$" + std::string(kHash + 7),      // a form libcrypt does not check
      std::string(kHash).substr(0, 59),        // one character short
      std::string(kHash).substr(0, 59) + "!",  // outside bcrypt's alphabet
      "$2y$03$" + std::string(kHash + 7),      // too cheap
      "plain-text-password",                   // not a hash at all
  };
  // Each expected text is a prefix of the message. promtool_too is false for the faults only this
  // loader refuses: file modes, contradicting TLS settings or TLS settings without a certificate,
  // a header value with control characters, a user name with a colon, and three malformed hashes.
  const std::vector<BadFile> cases = {
      {"UnknownTopKey", "rate_limit:\n  burst: 1\n",
       "line 1: top level: unknown key \"rate_limit\"", true, ""},
      {"UnknownTlsKey", std::string(kTls) + "  client_allowed_sans: [a]\n",
       "line 4: tls_server_config: unknown key \"client_allowed_sans\"", true, ""},
      {"UnknownHttpKey", "http_server_config:\n  http3: true\n",
       "line 2: http_server_config: unknown key \"http3\"", true, ""},
      {"YamlSyntax", "tls_server_config: [\n", "line 2: ", true, ""},
      {"MissingCertFile", "tls_server_config:\n  key_file: server.key\n",
       "line 2: tls_server_config: missing cert_file", true, ""},
      {"MissingKeyFile", "tls_server_config:\n  cert_file: server.crt\n",
       "line 2: tls_server_config: missing key_file", true, ""},
      {"CertFileAbsent", "tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
       "line 2: tls_server_config.cert_file: cannot read certificate file " +
           certificates_->Path("none.crt") + ": No such file or directory",
       true, ""},
      {"KeyFileAbsent", "tls_server_config:\n  cert_file: server.crt\n  key_file: none.key\n",
       "line 3: tls_server_config.key_file: cannot read key file " +
           certificates_->Path("none.key"),
       true, ""},
      {"ClientCaFileAbsent",
       std::string(kTls) + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: none\n",
       "line 5: tls_server_config.client_ca_file: cannot read client CA file", true, ""},
      {"KeyFileReadableByOthers",
       "tls_server_config:\n  cert_file: server.crt\n  key_file: open.key\n",
       "line 3: tls_server_config.key_file: key file " + certificates_->Path("open.key") +
           " is readable by others (mode 0644; chmod 0600 or 0640)",
       false, "PRIVATE KEY"},
      {"CertFileWritableByGroup",
       "tls_server_config:\n  cert_file: group-writable.crt\n  key_file: server.key\n",
       "line 2: tls_server_config.cert_file: certificate file " +
           certificates_->Path("group-writable.crt") + " is writable by its group (mode 0664; chmod go-w)",
       false, ""},
      {"UnknownClientAuthType", std::string(kTls) + "  client_auth_type: AnyCert\n",
       "line 4: tls_server_config.client_auth_type: unknown client_auth_type \"AnyCert\" "
       "(NoClientCert, RequestClientCert, RequireAnyClientCert, RequireClientCert, "
       "VerifyClientCertIfGiven or RequireAndVerifyClientCert)",
       true, ""},
      {"ClientCaWithoutClientAuth", std::string(kTls) + "  client_ca_file: ca.crt\n",
       "line 4: tls_server_config.client_ca_file: given without a client_auth_type", true, ""},
      {"VerifyingWithoutClientCa",
       std::string(kTls) + "  client_auth_type: RequireAndVerifyClientCert\n",
       "line 4: tls_server_config.client_auth_type: checks client certificates but no "
       "client_ca_file",
       false, ""},
      {"UnknownVersion", std::string(kTls) + "  min_version: TLS14\n",
       "line 4: tls_server_config.min_version: unknown TLS version \"TLS14\" "
       "(TLS10, TLS11, TLS12 or TLS13)",
       true, ""},
      {"VersionInLowerCase", std::string(kTls) + "  max_version: tls13\n",
       "line 4: tls_server_config.max_version: unknown TLS version \"tls13\"", true, ""},
      {"MaxBelowMin", std::string(kTls) + "  min_version: TLS13\n  max_version: TLS12\n",
       "line 5: tls_server_config.max_version: below min_version", false, ""},
      {"UnknownCipherSuite",
       std::string(kTls) + "  cipher_suites:\n    - TLS_AES_128_GCM_SHA256\n"
                           "    - TLS_RSA_WITH_3DES_EDE_CBC_SHA\n",
       "line 6: tls_server_config.cipher_suites[1]: unknown cipher suite "
       "\"TLS_RSA_WITH_3DES_EDE_CBC_SHA\"",
       true, ""},
      {"OnlyTls13CipherSuites", std::string(kTls) + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "line 4: tls_server_config.cipher_suites: names TLS 1.3 suites only", false, ""},
      {"UnknownCurve", std::string(kTls) + "  curve_preferences: [P256]\n",
       "line 4: tls_server_config.curve_preferences[0]: unknown curve \"P256\" "
       "(CurveP256, CurveP384, CurveP521 or X25519)",
       true, ""},
      {"NotABool", std::string(kTls) + "  prefer_server_cipher_suites: maybe\n",
       "line 4: tls_server_config.prefer_server_cipher_suites: expected true or false, not "
       "\"maybe\"",
       true, ""},
      {"TlsSettingsWithoutCertificate", "tls_server_config:\n  min_version: TLS13\n",
       "line 2: tls_server_config: settings without cert_file and key_file", false, ""},
      {"HeaderNotSettable", "http_server_config:\n  headers:\n    Authorization: Basic x\n",
       "line 3: http_server_config.headers.Authorization: this header cannot be set "
       "(Content-Security-Policy, X-Frame-Options, X-Content-Type-Options, X-XSS-Protection or "
       "Strict-Transport-Security)",
       true, ""},
      {"HeaderNameInOtherCase", "http_server_config:\n  headers:\n    x-frame-options: deny\n",
       "line 3: http_server_config.headers.x-frame-options: this header cannot be set", true, ""},
      {"HeaderValueNotAllowed", "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
       "line 3: http_server_config.headers.X-Frame-Options: \"DENY\" is not allowed "
       "(deny or sameorigin)",
       true, ""},
      {"HeaderValueSplitsTheAnswer",
       "http_server_config:\n  headers:\n    Strict-Transport-Security: \"max-age=1\\r\\nSet: "
       "a\"\n",
       "line 3: http_server_config.headers.Strict-Transport-Security: the value holds a control "
       "character",
       false, ""},
      {"HeaderRepeated",
       "http_server_config:\n  headers:\n    X-Frame-Options: deny\n    X-Frame-Options: deny\n",
       "line 4: http_server_config.headers: key \"X-Frame-Options\" given twice", true, ""},
      {"UsersNotAMapping", "basic_auth_users: [alice]\n",
       "line 1: basic_auth_users: expected a mapping", true, ""},
      {"UserRepeated", std::string("basic_auth_users:\n  a: ") + kHash + "\n  a: " + kHash + "\n",
       "line 3: basic_auth_users: key \"a\" given twice", true, ""},
      {"UserWithColon", std::string("basic_auth_users:\n  \"a:b\": ") + kHash + "\n",
       "line 2: basic_auth_users.a:b: a user name with a colon cannot log in", false, ""},
      {"HashOfOtherForm", "basic_auth_users:\n  alice: " + bad_hashes[0] + "\n",
       "line 2: basic_auth_users.alice: not a bcrypt hash (one starts with $2a$, $2b$ or $2y$)",
       false, bad_hashes[0]},
      {"HashTooShort", "basic_auth_users:\n  alice: " + bad_hashes[1] + "\n",
       "line 2: basic_auth_users.alice: a bcrypt hash has 60 characters, this one 59", false,
       bad_hashes[1]},
      {"HashOutsideAlphabet", "basic_auth_users:\n  alice: \"" + bad_hashes[2] + "\"\n",
       "line 2: basic_auth_users.alice: the bcrypt hash holds a character outside bcrypt's "
       "alphabet",
       false, bad_hashes[2]},
      {"HashTooCheap", "basic_auth_users:\n  alice: " + bad_hashes[3] + "\n",
       "line 2: basic_auth_users.alice: bcrypt cost 3 is outside 04 to 31", true, bad_hashes[3]},
      {"PasswordInsteadOfHash", "basic_auth_users:\n  alice: " + bad_hashes[4] + "\n",
       "line 2: basic_auth_users.alice: not a bcrypt hash", true, bad_hashes[4]},
      {"NoHash", "basic_auth_users:\n  alice:\n",
       "line 2: basic_auth_users.alice: not a bcrypt hash", true, ""},
  };
  // Every case writes to this same path, so the error and promtool's check both concern the case
  // just loaded.
  const std::string path = certificates_->Path("web.yml");
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    // Each case must be refused, so LoadWebConfig returns null.
    EXPECT_FALSE(Load(bad.yaml));
    // rfind from position 0 finds only a match at the start, so this checks that the message
    // begins with the file's path and the expected text.
    EXPECT_EQ(error_.rfind(path + ": " + bad.error, 0), 0u) << error_;
    // A fault gives exactly one line, even when the message quotes a key or a file.
    EXPECT_EQ(error_.find('\n'), std::string::npos) << error_;
    if (!bad.secret.empty()) {
      // The hash cases name the hash, and the open key case names the key's PEM marker; neither
      // may appear in the message.
      EXPECT_EQ(error_.find(bad.secret), std::string::npos) << error_;
    }
    std::string output;
    const std::optional<bool> accepted = PromtoolAccepts(path, &output);
    // promtool is held to a refusal only for faults its own rules share; the others are refused
    // here alone.
    if (accepted && bad.promtool_too) {
      EXPECT_FALSE(*accepted) << output;
    }
  }
}

// At mode 0666 the web config itself is refused before any YAML is read, and a missing file gives
// the system's reason.
TEST_F(WebConfigFiles, TheFileItselfMustBeTheAdministrators) {
  EXPECT_FALSE(Load("", 0666));
  // The message has no line part, because it comes from reading the file and not from a key.
  EXPECT_EQ(error_, "web config file " + certificates_->Path("web.yml") +
                        " is writable by its group and by others (mode 0666; chmod go-w)");
  EXPECT_FALSE(LoadWebConfig(certificates_->Path("absent.yml"), &error_));
  EXPECT_EQ(error_, "cannot read web config file " + certificates_->Path("absent.yml") +
                        ": No such file or directory");
}

}  // namespace
}  // namespace pexu::exporter
