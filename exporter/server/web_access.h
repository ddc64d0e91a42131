#ifndef PEXU_EXPORTER_SERVER_WEB_ACCESS_H_
#define PEXU_EXPORTER_SERVER_WEB_ACCESS_H_

// Who may reach the exporter and how, as the web config file says: the TLS
// context of new connections, the users of basic auth and the headers added
// to every answer. Loaded whole, and swapped whole on reload.

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "exporter/server/basic_auth.h"
#include "exporter/server/web_config.h"

namespace pexu::exporter {

struct WebAccess {
  WebConfigSnapshot config;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  std::shared_ptr<const BasicAuth> auth;           // null: no login asked
  std::string header_lines;                        // "Name: value\r\n" each
};

using WebAccessSnapshot = std::shared_ptr<const WebAccess>;

/// The web config file's access, or plain HTTP without a login when `path`
/// is empty. Null with one error line naming the file on any fault.
WebAccessSnapshot LoadWebAccess(const std::string& path, std::string* error);

/// `loaded` with the logins of `in_use` kept (the same BasicAuth, its
/// remembered successes with it) when both name the same users and hashes.
WebAccessSnapshot KeepingLogins(WebAccessSnapshot loaded, const WebAccessSnapshot& in_use);

/// The access the server uses now, swapped whole on reload.
class WebAccessHolder {
 public:
  explicit WebAccessHolder(WebAccessSnapshot access) : access_(std::move(access)) {}
  WebAccessSnapshot Get() const { return std::atomic_load(&access_); }
  void Set(WebAccessSnapshot access) { std::atomic_store(&access_, std::move(access)); }

 private:
  WebAccessSnapshot access_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_WEB_ACCESS_H_
