/*
 * Parses the exporter's command line into ExporterOptions. ParseOptions splits each argument at
 * its first '=' and asks TakesValue whether the name needs a value. If no value was attached, it
 * takes the next argument, then hands the pair to ApplyValue; any other name must be a bare switch
 * known to ApplySwitch. Number flags go through ParseCount, ParseSize and ParseBytes, which accept
 * only decimal digits and refuse out-of-range values rather than clamp them. The first bad flag
 * stops parsing with a one-line message, and fields set before it keep their values.
 */
#include "exporter/exporter_options.h"

#include <cstdlib>

#include "build_settings.h"

namespace pexu::exporter {
namespace {

// Splits "--name=value" into its name and value; a flag without "=" has no
// value yet.
void SplitFlag(const std::string& arg, std::string* name, std::string* value, bool* has_value) {
  // Only the first '=' splits, so "--config.file=a=b.yml" names the file "a=b.yml"; without '='
  // the whole argument is the name.
  const size_t equals = arg.find('=');
  *has_value = equals != std::string::npos;
  *name = arg.substr(0, equals);
  *value = *has_value ? arg.substr(equals + 1) : std::string();
}

// A whole number from 1 to `most`.
bool ParseCount(const std::string& text, int most, int* count) {
  // Digits only, so signs, spaces and suffixes fail. At most seven digits keeps atoi inside int's
  // range: "99999999999" is refused by length before any conversion.
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int n = std::atoi(text.c_str());
  // With most 1024, "0" and "1025" both fail here; *count is left untouched on every failure.
  if (n < 1 || n > most) return false;
  *count = n;
  return true;
}

// A whole number from 0 to `most`.
bool ParseSize(const std::string& text, size_t most, size_t* size) {
  // Thirteen digits stay far below the range of unsigned long long, so strtoull cannot overflow.
  if (text.empty() || text.size() > 13 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n > most) return false;
  *size = size_t(n);
  return true;
}

// A byte count, as a number with an optional KiB, MiB or GiB.
bool ParseBytes(const std::string& text, size_t* bytes) {
  // Binary units only; "MB", "TB" and lowercase spellings miss every unit and then fail the
  // plain-number digit check.
  static const struct {
    const char* suffix;
    int shift;
  } kUnits[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30}};
  for (const auto& unit : kUnits) {
    const size_t length = std::string(unit.suffix).size();
    // The strict ">" makes a bare "MiB" match no unit, so it is then parsed as a number and fails.
    if (text.size() > length && text.compare(text.size() - length, length, unit.suffix) == 0) {
      size_t n = 0;
      // The ceiling on the number shrinks with the unit so that the shifted result never passes
      // 2^40. For example, "3GiB" allows up to 1024 and yields 3 << 30.
      if (!ParseSize(text.substr(0, text.size() - length), size_t(1) << (40 - unit.shift), &n))
        return false;
      *bytes = n << unit.shift;
      return true;
    }
  }
  // Without a suffix the value is plain bytes, from 0 up to 2^40.
  return ParseSize(text, size_t(1) << 40, bytes);
}

// Applies one flag that takes a value.
bool ApplyValue(const std::string& name, const std::string& value, ExporterOptions* options,
                std::string* error) {
  // A name that TakesValue lists but this chain lacks would be accepted and silently ignored, so
  // the two lists must change together.
  if (name == "--config.file") {
    // This catches "--config.file=" and an empty following argument; a flag with no argument at
    // all fails earlier in ParseOptions.
    if (value.empty()) {
      *error = "--config.file needs a file name";
      return false;
    }
    options->config_file = value;
  } else if (name == "--web.listen-address") {
    if (value.empty()) {
      *error = "--web.listen-address needs HOST:PORT";
      return false;
    }
    options->listen_address = value;
  } else if (name == "--web.threads") {
    if (!ParseCount(value, kMaxThreads, &options->threads)) {
      *error = "--web.threads needs a number from 1 to " + std::to_string(kMaxThreads) +
               ", not \"" + value + "\"";
      return false;
    }
  } else if (name == "--web.max-requests") {
    if (!ParseCount(value, kMaxMaxRequests, &options->max_requests)) {
      *error = "--web.max-requests needs a number from 1 to " + std::to_string(kMaxMaxRequests) +
               ", not \"" + value + "\"";
      return false;
    }
  } else if (name == "--history.limit") {
    if (!ParseSize(value, kMaxHistoryLimit, &options->history_limit)) {
      *error = "--history.limit needs a number from 0 to " + std::to_string(kMaxHistoryLimit) +
               ", not \"" + value + "\"";
      return false;
    }
  } else if (name == "--history.failures-bytes" || name == "--history.recent-bytes") {
    // Both byte flags share one parser and one message; only the field written differs.
    size_t* bytes = name == "--history.recent-bytes" ? &options->history_recent_bytes
                                                     : &options->history_failure_bytes;
    if (!ParseBytes(value, bytes)) {
      *error = name + " needs a byte count, e.g. 8388608 or 8MiB, not \"" + value + "\"";
      return false;
    }
  } else if (name == "--web.max-connections") {
    if (!ParseCount(value, kMaxMaxConnections, &options->max_connections)) {
      *error = "--web.max-connections needs a number from 1 to " +
               std::to_string(kMaxMaxConnections) + ", not \"" + value + "\"";
      return false;
    }
  } else if (name == "--web.config.file") {
    if (value.empty()) {
      *error = "--web.config.file needs a file name";
      return false;
    }
    options->web_config_file = value;
  } else if (name == "--config.check-user") {
    if (value.empty()) {
      *error = "--config.check-user needs a user name";
      return false;
    }
    options->config_check_user = value;
  } else if (name == "--log.level") {
    if (!ParseLogLevel(value, &options->log_level)) {
      *error = "--log.level needs debug, info, warn or error, not \"" + value + "\"";
      return false;
    }
  }
  return true;
}

bool TakesValue(const std::string& name) {
  return name == "--config.file" || name == "--web.listen-address" || name == "--web.threads" ||
         name == "--web.max-requests" || name == "--web.config.file" || name == "--log.level" ||
         name == "--config.check-user" || name == "--history.limit" ||
         name == "--history.failures-bytes" || name == "--history.recent-bytes" ||
         name == "--web.max-connections";
}

// Applies one flag that takes no value.
bool ApplySwitch(const std::string& name, ExporterOptions* options) {
  // A switch never takes "=value", because ParseOptions refuses any attached value before this is
  // reached.
  if (name == "-h" || name == "--help")
    options->help = true;
  else if (name == "--version")
    options->version = true;
  else if (name == "--config.check")
    options->config_check = true;
  else
    return false;
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, ExporterOptions* options,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name, value;
    bool has_value = false;
    // TakesValue sees only the part before '='. A name outside that list must be a known switch
    // written without '=', so "--help=1" and bare words such as "target" are unknown flags.
    SplitFlag(args[i], &name, &value, &has_value);
    if (TakesValue(name)) {
      if (!has_value) {
        // The value flag is the last argument, so there is nothing to take.
        if (i + 1 == args.size()) {
          *error = name + " needs a value";
          return false;
        }
        // The next argument is taken even if it starts with "--", so "--log.level --config.check"
        // fails on the level instead of setting the switch.
        value = args[++i];
      }
      if (!ApplyValue(name, value, options, error)) return false;
    } else if (has_value || !ApplySwitch(name, options)) {
      *error = "unknown flag \"" + args[i] + "\" (see --help)";
      return false;
    }
  }
  return true;
}

// Every flag must appear here; a test searches this text for each flag's name.
std::string UsageText() {
  return "usage: pexu-exporter [flags]\n"
         "\n"
         "Prometheus exporter for PEXU counting devices: each GET /probe?target=HOST[:PORT]\n"
         "&module=NAME queries one device and answers with its metrics.\n"
         "\n"
         "flags:\n"
         "  --config.file=FILE          YAML config with modules and allowed targets\n"
         "                              (none: module \"default\" with the built-in key,\n"
         "                              targets on loopback 127.0.0.0/8 only)\n"
         "  --web.listen-address=HOST:PORT\n"
         "                              address to listen on (default 127.0.0.1:9830;\n"
         "                              :PORT: every address, IPv6 and IPv4)\n"
         "  --web.config.file=FILE      TLS, basic auth and response headers, in the web\n"
         "                              configuration format of Prometheus' exporters\n"
         "                              (none: plain HTTP, no login)\n"
         "  --web.max-requests=N        probes in flight at most; past it 503 at once\n"
         "                              (default 4096)\n"
         "  --web.max-connections=N     client connections at most; past it one waiting\n"
         "                              for its request, else one kept alive, of the\n"
         "                              client holding the most, is closed (default: the\n"
         "                              limit of open files less a reserve for probes)\n"
         "  --web.threads=N             event-loop threads, 1 to 1024 (default: one per\n"
         "                              core)\n"
         "  --history.limit=N           recent probes kept with their logs, 0 to 100000\n"
         "                              (default 100; / lists the newest 1000)\n"
         "  --history.recent-bytes=SIZE memory for the recent probes, in bytes or KiB,\n"
         "                              MiB, GiB; the oldest leave first (default 8MiB)\n"
         "  --history.failures-bytes=SIZE\n"
         "                              memory for each target and module's last failure,\n"
         "                              in bytes or KiB, MiB, GiB; the oldest leave first\n"
         "                              (default 8MiB, 0: none)\n"
         "  --log.level=LEVEL           debug, info, warn or error (default info)\n"
         "  --config.check              load and check the config, then exit; as root,\n"
         "                              also load it as the service's user\n"
         "  --config.check-user=NAME    that user (default pexu-exporter, when it\n"
         "                              exists; root: none)\n"
         "  -h, --help                  show this text\n"
         "  --version                   show the version\n"
         "\n"
         "endpoints: /probe (debug=true: the probe's log), /logs?target=&module=,\n"
         "/metrics, /-/healthy, /-/reload (POST), /\n";
}

std::string VersionLine() {
  // kReleaseVersion comes from build_settings.h, and a test compares this line to a literal.
  return std::string("pexu-exporter ") + kReleaseVersion + "\n";
}

}  // namespace pexu::exporter
