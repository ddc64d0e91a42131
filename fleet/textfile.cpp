/*
 * Renders a plan's RunResult as Prometheus text-format gauges, and writes text to a file through a
 * synced temporary file and a rename. DriftTextfile walks the units once and builds one string per
 * per-unit family. It then joins those strings with the two run-wide families, so each family's
 * samples follow its own HELP and TYPE lines. WriteFileAtomically writes the bytes through
 * WriteAll and reports any failure as errno text.
 */
#include "fleet/textfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exporter/config/yaml_fields.h"

namespace pexu::fleet {
namespace {

// A label value escaped for the text format.
std::string Escaped(const std::string& value) {
  std::string text;
  for (char c : value) {
    // A backslash or a double quote gets a backslash in front of it, and a newline becomes \n, as
    // label values need; for example a"b becomes a\"b.
    if (c == '\\' || c == '"')
      text += std::string("\\") + c;
    else if (c == '\n')
      text += "\\n";
    else
      text += c;
  }
  return text;
}

// A number of seconds with millisecond precision.
std::string SecondsText(double seconds) {
  char text[64];
  // %.3f gives exactly three decimals, so 1.5 prints as 1.500 and 1766024273.25 prints as
  // 1766024273.250.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The HELP and TYPE lines of a gauge.
std::string Family(const std::string& name, const std::string& help) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

// Whether the plan compared the unit with its desired configuration.
bool Checked(const UnitResult& unit) {
  // kChanged, kFailed and kNotAttempted count as unchecked, so those units get checked 0 and no
  // drift or changes sample.
  return unit.outcome == Outcome::kUnchanged || unit.outcome == Outcome::kWouldChange;
}

// Writes all of `text` to `fd`.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop resumes at done. An interrupted call is
    // retried, and an error or a zero-byte write returns false.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string DriftTextfile(const RunResult& run) {
  std::string checked = Family("pexu_fleet_unit_config_checked",
                               "Whether the plan read the unit and compared its configuration "
                               "with the desired one (1) or could not (0).");
  std::string drift = Family("pexu_fleet_unit_config_drift",
                             "Whether the unit's configuration differs from its desired one (1) "
                             "or not (0), for the units the plan checked.");
  std::string changes = Family("pexu_fleet_unit_config_changes",
                               "Changes that would bring the unit to its desired configuration, "
                               "for the units the plan checked.");
  for (const UnitResult& unit : run.units) {
    const std::string labels =
        "{unit=\"" + Escaped(unit.name) + "\",host=\"" + Escaped(unit.host) + "\"} ";
    checked += "pexu_fleet_unit_config_checked" + labels + (Checked(unit) ? "1" : "0") + "\n";
    // Unchecked units are left out of drift and changes rather than given 0, so those two families
    // hold only the units the plan compared.
    if (!Checked(unit)) continue;
    drift += "pexu_fleet_unit_config_drift" + labels +
             (unit.outcome == Outcome::kWouldChange ? "1" : "0") + "\n";
    // The gauge is the number of planned changes; a checked unit with no planned changes gets 0.
    changes += "pexu_fleet_unit_config_changes" + labels + std::to_string(unit.changes.size()) +
               "\n";
  }
  // The timestamp and duration samples are always written, so a run with no units still yields
  // exactly these two samples.
  return checked + drift + changes +
         Family("pexu_fleet_plan_timestamp_seconds",
                "When the plan that wrote this file began, in seconds since the epoch.") +
         "pexu_fleet_plan_timestamp_seconds " + SecondsText(run.check_time) + "\n" +
         Family("pexu_fleet_plan_duration_seconds", "How long the plan took, in seconds.") +
         "pexu_fleet_plan_duration_seconds " + SecondsText(run.duration_seconds) + "\n";
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  const std::string folder = exporter::FolderOf(path);
  // The temporary file sits beside path, so the rename stays within one file system. mkstemp
  // replaces the six X's and creates the file exclusively.
  std::string temporary = folder + "." + path.substr(folder.size()) + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The chain stops at the first call that fails, and errno is saved at once, before close can
  // overwrite it. fchmod sets 0644 whatever the umask, since mkstemp creates the file with mode
  // 0600.
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  int failure = errno;
  // A close failure is recorded only when every step before it worked; otherwise the first error
  // is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  // rename replaces path in one step, so a reader sees either the whole old file or the whole new
  // one. It fails with EISDIR, for example, when path is a directory.
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  // Every failure after mkstemp unlinks the temporary file, so none is left behind.
  if (ok) return true;
  ::unlink(temporary.c_str());
  *error = "cannot write " + path + ": " + std::strerror(failure);
  return false;
}

}  // namespace pexu::fleet
