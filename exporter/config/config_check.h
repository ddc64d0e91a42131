#ifndef PEXU_EXPORTER_CONFIG_CONFIG_CHECK_H_
#define PEXU_EXPORTER_CONFIG_CONFIG_CHECK_H_

// --config.check run as root tries the files as the service's user too:
// root reads a key file of mode 0600 that the service then cannot.

#include <functional>
#include <string>

#include "exporter/config/config.h"

namespace pexu::exporter {

/// The user the package's service runs as.
constexpr char kServiceUser[] = "pexu-exporter";

/// The user whose reading to try: `named` when given, else kServiceUser
/// when that user exists; "" when there is none to try (no such user, or
/// root, or the user this runs as; or, unless run as root, the service's
/// user). False with a reason when `named` is no user, or another user
/// while this does not run as root.
bool UserToCheckAs(const std::string& named, std::string* user, std::string* error);

/// Loads what `load` loads in a child process that runs as `user` (its
/// groups, group and user id), as the service would. False with the
/// child's one-line error, after "as user NAME: ".
bool CheckAsUser(const std::string& user, const std::function<bool(std::string* error)>& load,
                 std::string* error);

/// Loads the config file in a child process that runs as `user` (its
/// groups, group and user id), as the service would. False with the
/// child's one-line error, after "as user NAME: ".
bool CheckConfigAsUser(const std::string& config_file, const std::string& user, std::string* error);

/// What --config.check does: loads the config file (none: the built-in
/// config) and, as root, loads it again as the user that UserToCheckAs
/// gives for `named_user`. Null with a one-line error.
ConfigSnapshot CheckConfigForService(const std::string& config_file, const std::string& named_user,
                                     std::string* error);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_CONFIG_CONFIG_CHECK_H_
