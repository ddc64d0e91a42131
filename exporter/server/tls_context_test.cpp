// The TLS server context: what it takes and refuses from the files, and
// real handshakes over loopback TCP (127.28.0.1) between a server with a
// context made from a web config file and OpenSSL clients of each kind.

#include "exporter/server/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>

#include "exporter/server/test_certificates.h"

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One of the addresses the test server certificate lists; every acceptor binds it with port 0, so
// the system picks a free port each time.
constexpr char kLoopback[] = "127.28.0.1";

// Builds on the suite-wide certificates, so each test stops in SetUp with openssl's log when they
// could not be made.
class TlsContextTest : public CertificatesTest {
 protected:
  static std::string Path(const std::string& name) { return certificates_->Path(name); }

  // The TLS settings of a web config file with the server's certificate
  // and key and `more` settings.
  static std::optional<TlsServerConfig> Settings(const std::string& more, std::string* error) {
    // Every call overwrites the same web.yml. The expected errors below name server.crt and
    // server.key as full paths in the certificates folder, which is what the loader gives for
    // these relative names.
    const std::string path = WriteFile(Path("web.yml"),
                                       "tls_server_config:\n"
                                       "  cert_file: server.crt\n"
                                       "  key_file: server.key\n" +
                                           more);
    const WebConfigSnapshot config = LoadWebConfig(path, error);
    // A config the loader rejects yields nullopt with `error` filled, which callers print when
    // they assert.
    if (!config) return std::nullopt;
    return config->tls;
  }
};

TEST_F(TlsContextTest, TakesTheCertificateAndItsKey) {
  std::string error;
  const std::optional<TlsServerConfig> tls = Settings("", &error);
  ASSERT_TRUE(tls) << error;
  EXPECT_TRUE(MakeTlsContext(*tls, &error)) << error;
}

// Each refusal names the file, never the key's text.
TEST_F(TlsContextTest, RefusesWhatOpenSslCannotUse) {
  std::string error;
  // The baseline names a client CA file, so the case that spoils it has a file name to report.
  const std::optional<TlsServerConfig> good = Settings(
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n", &error);
  ASSERT_TRUE(good) << error;
  std::string encrypted;
  // openssl pkey with -aes256 writes the server key encrypted under a password, and the output
  // comes back as text; MakeTlsContext must refuse it rather than prompt.
  ASSERT_EQ(RunCommand("openssl pkey -in '" + Path("server.key") + "' -aes256 -passout pass:pw",
                       &encrypted),
            0)
      << encrypted;
  const struct {
    const char* name;
    std::function<void(TlsServerConfig*)> spoil;
    std::string error;
  } cases[] = {
      {"KeyOfAnotherCertificate",
       [](TlsServerConfig* tls) { tls->key_pem = FileText(Path("stray.key")); },
       "key file " + Path("server.key") + ": "},
      {"KeyOfTheClientCertificate",
       [](TlsServerConfig* tls) { tls->key_pem = FileText(Path("client.key")); },
       "key file " + Path("server.key") + ": "},
      {"EncryptedKey", [&](TlsServerConfig* tls) { tls->key_pem = encrypted; },
       "key file " + Path("server.key") + ": "},
      {"NoKey", [](TlsServerConfig* tls) { tls->key_pem = "not a key\n"; },
       "key file " + Path("server.key") + ": "},
      {"NoCertificate", [](TlsServerConfig* tls) { tls->cert_pem = "not a certificate\n"; },
       "certificate file " + Path("server.crt") + ": "},
      {"KeyInsteadOfCertificate",
       [](TlsServerConfig* tls) { tls->cert_pem = FileText(Path("server.key")); },
       "certificate file " + Path("server.crt") + ": "},
      {"ClientCaFileWithoutCertificate",
       [](TlsServerConfig* tls) { tls->client_ca_pem = "nothing\n"; },
       "client CA file " + Path("ca.crt") + ": no certificate in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy of the good settings, so no damage carries into the next case.
    // The file names still point at the originals, which is why errors name server.key even when
    // the key text came from stray.key.
    TlsServerConfig tls = *good;
    c.spoil(&tls);
    error.clear();
    EXPECT_FALSE(MakeTlsContext(tls, &error));
    // rfind at position 0 checks only that the error starts with the expected prefix; OpenSSL's
    // reason after the colon is not compared.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // One line with no PEM key header, so a refusal cannot carry key text into a log.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find("PRIVATE KEY"), std::string::npos) << error;
  }
}

// How a client connects: the versions and groups it offers, the CA it
// trusts, the certificate it shows.
struct Client {
  // Zero leaves the bound at whatever the TLS library supports, as SSL_CTX_set_min_proto_version
  // and SSL_CTX_set_max_proto_version take it.
  int min_version = 0;
  int max_version = 0;
  const char* groups = nullptr;
  // The CA file the client checks the server's certificate against; other-ca.crt makes the client
  // itself refuse the server.
  const char* trusts = "ca.crt";
  const char* certificate = nullptr;  // and its ".key"; none when null
};

// What became of one connection.
struct Outcome {
  bool server_ok = false;  // handshake done
  bool client_ok = false;  // handshake done, and the server's first bytes read
  std::string version;
  std::string cipher;
  std::string server_error;
};

std::unique_ptr<ssl::context> ClientContext(const Client& client, const std::string& folder) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* handle = context->native_handle();
  // A client capped below TLS 1.2 must really offer the old version and its suites. Security level
  // 0 lets it do so, so the refusal being tested comes from the server and not from the client's
  // own settings.
  if (client.max_version != 0 && client.max_version < kTls12) {
    SSL_CTX_set_security_level(handle, 0);  // so that it offers what the server must refuse
    SSL_CTX_set_cipher_list(handle, "DEFAULT:@SECLEVEL=0");
  }
  SSL_CTX_set_min_proto_version(handle, client.min_version);
  SSL_CTX_set_max_proto_version(handle, client.max_version);
  if (client.groups) SSL_CTX_set1_groups_list(handle, client.groups);
  context->load_verify_file(folder + "/" + client.trusts);
  context->set_verify_mode(ssl::verify_peer);
  // Besides the chain, the server must present a name matching localhost, which the test server
  // certificate carries.
  context->set_verify_callback(ssl::host_name_verification("localhost"));
  if (client.certificate) {
    // The certificate and its key share a base name, for example client.crt and client.key.
    context->use_certificate_chain_file(folder + "/" + client.certificate + ".crt");
    context->use_private_key_file(folder + "/" + client.certificate + ".key", ssl::context::pem);
  }
  return context;
}

// One connection over loopback: the server's handshake, then two bytes
// from it that the client reads.
Outcome Connect(ssl::context* server_context, ssl::context* client_context) {
  // A fresh io_context per connection runs both ends on this one thread, so the handlers may write
  // to `outcome` and `reply` by reference.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(kLoopback), 0));
  ssl::stream<tcp::socket> server(io, *server_context);
  ssl::stream<tcp::socket> client(io, *client_context);
  Outcome outcome;
  char reply[2];
  acceptor.async_accept(server.next_layer(), [&](error_code ec) {
    if (ec) return;
    server.async_handshake(ssl::stream_base::server, [&](error_code ec) {
      if (ec) {
        outcome.server_error = ec.message();
        // Closing the socket ends the client's pending handshake or read, so run_for returns early
        // instead of waiting out its limit.
        server.next_layer().close();
        return;
      }
      outcome.server_ok = true;
      outcome.version = SSL_get_version(server.native_handle());
      outcome.cipher = SSL_get_cipher_name(server.native_handle());
      // In TLS 1.3 the client can finish its handshake before the server has judged its
      // certificate. client_ok therefore waits for these two bytes, which only a server whose
      // handshake succeeded sends.
      asio::async_write(server, asio::buffer("ok", 2), [](error_code, std::size_t) {});
    });
  });
  client.next_layer().async_connect(acceptor.local_endpoint(), [&](error_code ec) {
    if (ec) return;
    client.async_handshake(ssl::stream_base::client, [&](error_code ec) {
      if (ec) return;
      // async_read completes only once both bytes of `reply` are filled.
      asio::async_read(client, asio::buffer(reply),
                       [&](error_code ec, std::size_t) { outcome.client_ok = !ec; });
    });
  });
  // Twenty seconds is only an upper bound; run_for returns as soon as no handler is left.
  io.run_for(std::chrono::seconds(20));
  return outcome;
}

struct HandshakeCase {
  const char* name;
  const char* settings;  // more lines of tls_server_config
  Client client;
  bool accepted;
  const char* version = "";  // when accepted; "" for any
  const char* cipher = "";   // when accepted; "" for any
};

// TLS 1.1's protocol number as OpenSSL counts it, for a client that offers nothing newer.
constexpr int kTls11 = 0x0302;
constexpr char kRequireAndVerify[] =
    "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n";
constexpr char kVerifyIfGiven[] =
    "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n";
constexpr char kRequireAny[] = "  client_auth_type: RequireAnyClientCert\n";
constexpr char kRequest[] = "  client_auth_type: RequestClientCert\n";
constexpr char kMinTls13[] = "  min_version: TLS13\n";
constexpr char kMaxTls12[] = "  max_version: TLS12\n";
// The TLS 1.3 name in this list is left out of the TLS 1.2 cipher list, so a TLS 1.2 client is
// left with the AES-256 suite alone.
constexpr char kAes256First[] =
    "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256]\n";
// OpenSSL's clients put ChaCha20 before AES-128.
constexpr char kAes128First[] =
    "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,\n"
    "                  TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256]\n";
// With server preference off, the client's order decides: OpenSSL's client puts ChaCha20 first, so
// it wins over the server's first choice.
constexpr char kAes128FirstClientPicks[] =
    "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,\n"
    "                  TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256]\n"
    "  prefer_server_cipher_suites: false\n";
// A server allowing only P-384 shares no group with a client offering only P-256, so the handshake
// cannot agree on a key exchange.
constexpr char kP384Only[] = "  curve_preferences: [CurveP384]\n";
constexpr char kP384OrX25519[] = "  curve_preferences: [CurveP384, X25519]\n";

TEST_F(TlsContextTest, Handshakes) {
  const Client any;
  // Minimum left open and maximum TLS 1.1; tls13 further down is the reverse, with the minimum set
  // and the maximum open.
  const Client tls11{0, kTls11};
  const Client tls12{0, kTls12};
  const Client tls13{kTls13, 0};
  const Client distrustful{0, 0, nullptr, "other-ca.crt"};
  // Shows a certificate signed by the CA the server trusts; stranger's comes from other-ca, which
  // the server never trusts.
  const Client ca_client{0, 0, nullptr, "ca.crt", "client"};
  const Client stranger{0, 0, nullptr, "ca.crt", "other-client"};
  const Client p256_only{0, 0, "P-256"};
  const Client x25519_only{0, 0, "X25519"};
  // A case with a version or cipher expects that exact OpenSSL name on the server side; an empty
  // one accepts any. Without a version cap the client reaches TLS 1.3, as in
  // RequireAndVerifyAcceptsTheCasClient.
  const HandshakeCase cases[] = {
      {"Tls12Accepted", "", tls12, true, "TLSv1.2"},
      {"Tls13Accepted", "", tls13, true, "TLSv1.3"},
      {"Tls11Refused", "", tls11, false},
      {"MinVersionTls13RefusesTls12", kMinTls13, tls12, false},
      {"MaxVersionTls12RefusesTls13Client", kMaxTls12, tls13, false},
      {"MaxVersionTls12Served", kMaxTls12, any, true, "TLSv1.2"},
      {"ClientTrustingAnotherCaRefuses", "", distrustful, false},
      {"RequireAndVerifyRefusesNoCertificate", kRequireAndVerify, any, false},
      {"RequireAndVerifyRefusesNoCertificateOnTls12", kRequireAndVerify, tls12, false},
      {"RequireAndVerifyAcceptsTheCasClient", kRequireAndVerify, ca_client, true, "TLSv1.3"},
      {"RequireAndVerifyRefusesAnotherCasClient", kRequireAndVerify, stranger, false},
      {"VerifyIfGivenAcceptsNoCertificate", kVerifyIfGiven, any, true},
      {"VerifyIfGivenAcceptsTheCasClient", kVerifyIfGiven, ca_client, true},
      {"VerifyIfGivenRefusesAnotherCasClient", kVerifyIfGiven, stranger, false},
      {"RequireAnyAcceptsAnyCertificate", kRequireAny, stranger, true},
      {"RequireAnyRefusesNoCertificate", kRequireAny, any, false},
      {"RequestAcceptsNoCertificate", kRequest, any, true},
      {"RequestAcceptsAnyCertificate", kRequest, stranger, true},
      {"NoClientCertIgnoresOne", "", stranger, true},
      {"CipherSuiteAsConfigured", kAes256First, tls12, true, "TLSv1.2",
       "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"ServerPrefersItsOrder", kAes128First, tls12, true, "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"ClientPicksUnlessTheServerPrefers", kAes128FirstClientPicks, tls12, true, "TLSv1.2",
       "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"NoSharedCurveRefused", kP384Only, p256_only, false},
      {"SharedCurveAccepted", kP384OrX25519, x25519_only, true},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Each case writes its own web.yml and builds a new server context, so settings never carry
    // over between cases.
    const std::optional<TlsServerConfig> tls = Settings(c.settings, &error);
    ASSERT_TRUE(tls) << error;
    const auto server = MakeTlsContext(*tls, &error);
    ASSERT_TRUE(server) << error;
    const auto client = ClientContext(c.client, certificates_->folder());
    const Outcome outcome = Connect(server.get(), client.get());
    // Both ends must agree: a refusal on either side shows on both, because the failing server
    // closes its socket and the client never gets its two bytes.
    EXPECT_EQ(outcome.server_ok, c.accepted) << outcome.server_error;
    EXPECT_EQ(outcome.client_ok, c.accepted);
    // Version and cipher mean nothing for a refused connection, so only accepted cases check them.
    if (!c.accepted) continue;
    if (*c.version) {
      EXPECT_EQ(outcome.version, c.version);
    }
    if (*c.cipher) {
      EXPECT_EQ(outcome.cipher, c.cipher);
    }
  }
}

// Plain HTTP sent to the TLS port ends that connection's handshake with an
// error, and the next client is served.
TEST_F(TlsContextTest, PlainHttpFailsCleanly) {
  std::string error;
  const std::optional<TlsServerConfig> tls = Settings("", &error);
  ASSERT_TRUE(tls) << error;
  const auto server_context = MakeTlsContext(*tls, &error);
  ASSERT_TRUE(server_context) << error;

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(kLoopback), 0));
  ssl::stream<tcp::socket> server(io, *server_context);
  tcp::socket client(io);
  error_code handshake_error;
  bool handshake_ended = false;
  acceptor.async_accept(server.next_layer(), [&](error_code ec) {
    // A failed ASSERT here leaves only the handler, not the test; handshake_ended then stays false
    // and the ASSERT after run_for fails.
    ASSERT_FALSE(ec) << ec.message();
    server.async_handshake(ssl::stream_base::server, [&](error_code ec) {
      handshake_error = ec;
      handshake_ended = true;
      server.next_layer().close();
    });
  });
  // The acceptor already listens, so a blocking connect succeeds although the accept handler runs
  // only later, inside run_for.
  client.connect(acceptor.local_endpoint());
  // The request is written before the loop runs; the socket buffers it until the server's
  // handshake reads it as a malformed ClientHello.
  asio::write(client, asio::buffer(std::string("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")));
  io.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(handshake_ended);
  EXPECT_TRUE(handshake_error);
  // An error in the SSL category shows that OpenSSL rejected the bytes, rather than the socket
  // failing.
  EXPECT_EQ(handshake_error.category(), asio::error::get_ssl_category())
      << handshake_error.message();

  // A default client on the same server context proves that one failed handshake leaves the
  // context fit for the next connection.
  const auto tls_client = ClientContext({}, certificates_->folder());
  const Outcome next = Connect(server_context.get(), tls_client.get());
  EXPECT_TRUE(next.server_ok) << next.server_error;
  EXPECT_TRUE(next.client_ok);
}

}  // namespace
}  // namespace pexu::exporter
