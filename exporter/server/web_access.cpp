/*
 * Builds the access a server uses from the web config: the file's settings or the defaults when no
 * path is given, a TLS context when TLS is set, a BasicAuth when users are listed, and the header
 * lines joined once. On reload, KeepingLogins lets the new access reuse the running BasicAuth.
 */
#include "exporter/server/web_access.h"

#include "exporter/server/tls_context.h"

namespace pexu::exporter {

WebAccessSnapshot LoadWebAccess(const std::string& path, std::string* error) {
  auto access = std::make_shared<WebAccess>();
  access->config = path.empty() ? DefaultWebConfig() : LoadWebConfig(path, error);
  if (!access->config) return nullptr;
  if (access->config->tls) {
    std::string why;
    access->tls = MakeTlsContext(*access->config->tls, &why);
    if (!access->tls) {
      *error = path + ": " + why;
      return nullptr;
    }
  }
  if (!access->config->basic_auth_users.empty())
    access->auth = std::make_shared<const BasicAuth>(access->config->basic_auth_users);
  for (const auto& header : access->config->headers)
    access->header_lines += header.first + ": " + header.second + "\r\n";
  return access;
}

WebAccessSnapshot KeepingLogins(WebAccessSnapshot loaded, const WebAccessSnapshot& in_use) {
  // A null side, a side without users, or any changed user or hash returns the new access as it
  // is.
  if (!loaded || !in_use || !loaded->auth || !in_use->auth ||
      loaded->config->basic_auth_users != in_use->config->basic_auth_users)
    return loaded;
  auto kept = std::make_shared<WebAccess>(*loaded);
  kept->auth = in_use->auth;
  return kept;
}

}  // namespace pexu::exporter
