#include "exporter/server/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>

namespace pexu::exporter {

static_assert(TLS1_VERSION == 0x0301 && TLS1_1_VERSION == 0x0302 && TLS1_2_VERSION == kTls12 &&
                  TLS1_3_VERSION == kTls13,
              "the web config counts TLS versions as OpenSSL does");

namespace {

namespace ssl = boost::asio::ssl;

constexpr char kSessionContext[] = "pexu-exporter";

// A setting OpenSSL refused, as the line to report.
struct TlsError {
  std::string text;
};

[[noreturn]] void Refuse(const std::string& what) {
  ERR_clear_error();
  throw TlsError{what};
}

// Refuses with OpenSSL's reason when a step of Asio's failed.
void Check(const boost::system::error_code& ec, const std::string& what) {
  if (ec) Refuse(what + ": " + ec.message());
}

// No compression, no renegotiation, the versions allowed and whose
// preference picks the suite.
void SetProtocol(const TlsServerConfig& tls, ssl::context* context) {
  SSL_CTX* handle = context->native_handle();
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                       ssl::context::single_dh_use);
  SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION);
  if (tls.prefer_server_cipher_suites) SSL_CTX_set_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (!SSL_CTX_set_min_proto_version(handle, tls.min_version) ||
      !SSL_CTX_set_max_proto_version(handle, tls.max_version))
    Refuse("tls_server_config: the TLS library refuses the versions asked for");
  SSL_CTX_set_session_id_context(handle, reinterpret_cast<const unsigned char*>(kSessionContext),
                                 sizeof kSessionContext - 1);
}

// The suites for TLS 1.2 and below; those of TLS 1.3 stay as they are.
void SetCipherSuites(const TlsServerConfig& tls, ssl::context* context) {
  std::string list;
  for (const CipherSuiteName* suite : tls.cipher_suites)
    if (!suite->tls13) list += std::string(list.empty() ? "" : ":") + suite->openssl;
  if (!list.empty() && !SSL_CTX_set_cipher_list(context->native_handle(), list.c_str()))
    Refuse("tls_server_config.cipher_suites: the TLS library offers none of them");
}

// The key exchange groups, in the file's order of preference.
void SetCurves(const TlsServerConfig& tls, ssl::context* context) {
  std::string list;
  for (const CurveName* curve : tls.curves)
    list += std::string(list.empty() ? "" : ":") + curve->openssl;
  if (!list.empty() && !SSL_CTX_set1_groups_list(context->native_handle(), list.c_str()))
    Refuse("tls_server_config.curve_preferences: the TLS library refuses them");
}

// The certificate chain and its key, from the text read at load; a key
// that asks for a password is refused rather than prompted for.
void SetCertificate(const TlsServerConfig& tls, ssl::context* context) {
  boost::system::error_code ec;
  context->use_certificate_chain(boost::asio::buffer(tls.cert_pem), ec);
  Check(ec, "certificate file " + tls.cert_file);
  context->set_password_callback(
      [](std::size_t, ssl::context::password_purpose) { return std::string(); });
  context->use_private_key(boost::asio::buffer(tls.key_pem), ssl::context::pem, ec);
  Check(ec, "key file " + tls.key_file);
  if (!SSL_CTX_check_private_key(context->native_handle()))
    Refuse("key file " + tls.key_file + " does not match certificate file " + tls.cert_file);
}

// Each certificate of the client CA file becomes trusted for checking
// clients and is named to them as one the server accepts.
void SetClientCas(const TlsServerConfig& tls, ssl::context* context) {
  SSL_CTX* handle = context->native_handle();
  BIO* pem = BIO_new_mem_buf(tls.client_ca_pem.data(), int(tls.client_ca_pem.size()));
  int count = 0;
  pem_password_cb* no_password = [](char*, int, int, void*) { return 0; };
  while (X509* certificate = PEM_read_bio_X509(pem, nullptr, no_password, nullptr)) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(handle), certificate);
    SSL_CTX_add_client_CA(handle, certificate);
    X509_free(certificate);
    ++count;
  }
  BIO_free(pem);
  ERR_clear_error();  // the read past the last certificate
  if (count == 0) Refuse("client CA file " + tls.client_ca_file + ": no certificate in it");
}

// Asks for client certificates, and checks them, as the client auth type
// says.
void SetClientAuth(const TlsServerConfig& tls, ssl::context* context) {
  bool verify = true;
  ssl::verify_mode mode = ssl::verify_none;
  switch (tls.client_auth) {
    case ClientAuth::kNone:
      break;
    case ClientAuth::kRequest:
      mode = ssl::verify_peer;
      verify = false;
      break;
    case ClientAuth::kRequireAny:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      verify = false;
      break;
    case ClientAuth::kVerifyIfGiven:
      mode = ssl::verify_peer;
      break;
    case ClientAuth::kRequireAndVerify:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      break;
  }
  context->set_verify_mode(mode);
  if (!verify) context->set_verify_callback([](bool, ssl::verify_context&) { return true; });
  if (!tls.client_ca_pem.empty()) SetClientCas(tls, context);
}

}  // namespace

std::shared_ptr<ssl::context> MakeTlsContext(const TlsServerConfig& tls, std::string* error) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SetProtocol(tls, context.get());
    SetCipherSuites(tls, context.get());
    SetCurves(tls, context.get());
    SetCertificate(tls, context.get());
    SetClientAuth(tls, context.get());
    return context;
  } catch (const TlsError& e) {
    *error = e.text;
  } catch (const boost::system::system_error& e) {
    *error = std::string("TLS: ") + e.what();
  }
  return nullptr;
}

}  // namespace pexu::exporter
