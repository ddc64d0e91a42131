#ifndef PEXU_EXPORTER_SERVER_TLS_CONTEXT_H_
#define PEXU_EXPORTER_SERVER_TLS_CONTEXT_H_

// The OpenSSL context of the exporter's TLS server, made from the web
// config's TLS settings.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "exporter/server/web_config.h"

namespace pexu::exporter {

/// A server context for the settings: the certificate chain and key from
/// the text read at load, client certificates asked for and checked as the
/// client auth type says, the protocol versions, cipher suites and curves
/// allowed, no compression and no renegotiation. Null with one error line
/// naming the file or setting at fault (never the key's text) when OpenSSL
/// refuses one: a certificate or key it cannot read, a key that does not
/// match the certificate, a CA file without a certificate, or suites and
/// curves it does not offer.
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const TlsServerConfig& tls,
                                                          std::string* error);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_TLS_CONTEXT_H_
