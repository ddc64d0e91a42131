/*
 * Builds the operator's landing page as HTML and the log of one target and module as plain text,
 * both from a ProbeHistory. LandingPage starts from a fixed head holding the probe and log forms,
 * then appends the recent-probe and failure tables. Those tables are built from row copies
 * returned by Recent and Failures, bounded by kMostRecentRows and kMostFailureRows. Every cell
 * passes through HtmlEscaped, and each log link puts target and module through QueryEncoded and
 * then HtmlEscaped. LogsText looks up Latest and LastFailure and formats each found row with
 * RowLog.
 */
#include "exporter/server/pages.h"

#include <cstdio>
#include <ctime>

namespace pexu::exporter {
namespace {

// Opens the body but never closes it; LandingPage appends the tables and then the closing tags.
// The links are relative, so they resolve against the path the page was served under.
const char kPageHead[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>PEXU exporter</title>\n"
    "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse}"
    "th,td{border:1px solid #ccc;padding:2px 8px;text-align:left}"
    "th{background:#eee}.failed{color:#b00}.recovered{color:#070}</style></head>\n"
    "<body>\n"
    "<h1>PEXU exporter</h1>\n"
    "<form action=\"probe\" method=\"get\">\n"
    "<label>Target: <input type=\"text\" name=\"target\" placeholder=\"host[:port]\"></label>\n"
    "<label>Module: <input type=\"text\" name=\"module\" value=\"default\"></label>\n"
    "<label><input type=\"checkbox\" name=\"debug\" value=\"true\"> Debug</label>\n"
    "<input type=\"submit\" value=\"Probe\">\n"
    "</form>\n"
    "<form action=\"logs\" method=\"get\">\n"
    "<label>Log of target: <input type=\"text\" name=\"target\"></label>\n"
    "<label>Module: <input type=\"text\" name=\"module\" value=\"default\"></label>\n"
    "<input type=\"submit\" value=\"Show\">\n"
    "</form>\n"
    "<p><a href=\"metrics\">Metrics</a> &middot; <a href=\"-/healthy\">Health</a></p>\n";

// Percent-encoding comes first, so an '&' or '=' in a target cannot split the query; the result is
// then escaped for the attribute, and the separator is written as &amp; for the same reason. For
// example, "unit 7" becomes target=unit%207.
std::string LogLink(const ProbeRow& row) {
  return "<a href=\"logs?target=" + HtmlEscaped(QueryEncoded(row.target)) +
         "&amp;module=" + HtmlEscaped(QueryEncoded(row.module)) + "\">Log</a>";
}

std::string Cell(const std::string& text) { return "<td>" + HtmlEscaped(text) + "</td>"; }

// Milliseconds shown with three decimals, so 1500 gives "1.500 s"; even the largest uint32_t stays
// well inside the 32-byte buffer.
std::string Seconds(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
  return text;
}

// A refusal wins over success or failure, because a refused row never ran a probe and has no
// failed step.
std::string Result(const ProbeRow& row) {
  if (!row.refusal.empty()) return "<td class=\"failed\">refused: " + HtmlEscaped(row.refusal) + "</td>";
  return row.success() ? "<td>success</td>"
                       : "<td class=\"failed\">failed: " + HtmlEscaped(row.failed_step_name()) +
                             "</td>";
}

// Each table is built from a copy of its rows, taken under the history's
// lock; the page is written with no lock held.
std::string RecentTable(const ProbeHistory& history) {
  // total counts every kept row, not just those copied, so the note below can tell how many were
  // left off the page.
  size_t total = 0;
  const std::vector<ProbeRow> rows = history.Recent(kMostRecentRows, &total);
  std::string html = "<h2>Recent probes</h2>\n";
  if (rows.empty()) return html + "<p>None yet.</p>\n";
  html +=
      "<table id=\"recent\">\n<tr><th>Time (UTC)</th><th>Target</th><th>Module</th>"
      "<th>Result</th><th>Duration</th><th></th></tr>\n";
  for (const ProbeRow& row : rows)
    html += "<tr>" + Cell(UtcTime(row.ended_ms)) + Cell(row.target) + Cell(row.module) +
            Result(row) + Cell(Seconds(row.duration_ms)) + "<td>" + LogLink(row) + "</td></tr>\n";
  html += "</table>\n";
  // For example, 20000 rows kept with 1000 listed gives "19000 older probes are kept too".
  if (total > rows.size())
    html += "<p>" + std::to_string(total - rows.size()) +
            " older probes are kept too: find them by their target and module.</p>\n";
  return html;
}

std::string FailureTable(const ProbeHistory& history) {
  size_t total = 0;
  const std::vector<ProbeRow> rows = history.Failures(kMostFailureRows, &total);
  std::string html = "<h2>Last failure of each target and module</h2>\n";
  if (rows.empty()) return html + "<p>None.</p>\n";
  html +=
      "<table id=\"failures\">\n<tr><th>Failed at (UTC)</th><th>Target</th><th>Module</th>"
      "<th>Step</th><th>Reason</th><th>Recovered at (UTC)</th><th></th></tr>\n";
  // A zero recovered_ms means no success has been seen since the failure, so the row reads "still
  // failing".
  for (const ProbeRow& row : rows)
    html += "<tr>" + Cell(UtcTime(row.ended_ms)) + Cell(row.target) + Cell(row.module) +
            Cell(row.failed_step_name()) + Cell(FailureReason(row.records, row.limit_ms)) +
            (row.recovered_ms ? "<td class=\"recovered\">" + UtcTime(row.recovered_ms) + "</td>"
                              : std::string("<td class=\"failed\">still failing</td>")) +
            "<td>" + LogLink(row) + "</td></tr>\n";
  html += "</table>\n";
  if (total > rows.size())
    html += "<p>" + std::to_string(total - rows.size()) +
            " older failures are kept too: find them by their target and module.</p>\n";
  return html;
}

// Plain text with no HTML escaping: a title with the end time and any recovery time, then either a
// one-line refusal (such rows carry no records) or the records formatted by ProbeLogText against
// the row's time limit.
std::string RowLog(const char* title, const ProbeRow& row) {
  std::string text = std::string(title) + " (" + UtcTime(row.ended_ms) + " UTC";
  if (row.recovered_ms) text += ", recovered " + UtcTime(row.recovered_ms) + " UTC";
  text += "):\n";
  if (!row.refusal.empty())
    return text + "probe of target \"" + row.target + "\" with module \"" + row.module +
           "\" refused: " + row.refusal + "\n";
  return text + ProbeLogText({row.target, row.module, nullptr, row.limit_ms}, row.records);
}

}  // namespace

// The reserve is only a lower bound, since the output grows past it only for the five escaped
// characters.
std::string HtmlEscaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string QueryEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Iterating as unsigned char keeps bytes at or above 0x80 non-negative, so both hex lookups stay
  // in range; a UTF-8 'é' becomes its two bytes, %C3%A9.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Whole seconds go to gmtime_r, the reentrant POSIX form, so pages can be built on several
// threads; the remaining milliseconds are printed after the seconds.
std::string UtcTime(int64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms % 1000));
  return text;
}

// With a null history only the forms and links are written, with no tables.
std::string LandingPage(const ProbeHistory* history) {
  std::string html = kPageHead;
  if (history) html += RecentTable(*history) + FailureTable(*history);
  return html + "</body></html>\n";
}

bool LogsText(const ProbeHistory& history, const std::string& target, const std::string& module,
              std::string* text) {
  ProbeRow latest, failure;
  const bool has_latest = history.Latest(target, module, &latest);
  const bool has_failure = history.LastFailure(target, module, &failure);
  // Cleared first, so a false return leaves text empty rather than holding an earlier log.
  text->clear();
  if (has_latest) *text += RowLog("Latest probe", latest);
  // A blank line separates the two accounts only when both exist.
  if (has_latest && has_failure) *text += "\n";
  if (has_failure) *text += RowLog("Last failure", failure);
  return has_latest || has_failure;
}

}  // namespace pexu::exporter
