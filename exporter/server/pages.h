#ifndef PEXU_EXPORTER_SERVER_PAGES_H_
#define PEXU_EXPORTER_SERVER_PAGES_H_

// The pages an operator reads: the landing page with its probe form, the
// recent probes and the last failures, each linking to its log; and the
// log of a target and module. Plain HTML without scripts; every text that
// came from a request or a device is escaped.

#include <string>

#include "exporter/server/probe_history.h"

namespace pexu::exporter {

/// Recent probes and failures listed on the landing page at most, so that
/// the page stays small and quick to build whatever the history holds; the
/// others are found by their target and module.
constexpr size_t kMostRecentRows = 1000;
constexpr size_t kMostFailureRows = 1000;

/// `text` with &, <, >, " and ' as HTML character references.
std::string HtmlEscaped(const std::string& text);

/// `text` as a URL query parameter's value: every byte but the unreserved
/// ones percent-encoded.
std::string QueryEncoded(const std::string& text);

/// A time in milliseconds since 1970 as "YYYY-MM-DD hh:mm:ss.mmm" UTC.
std::string UtcTime(int64_t ms);

/// The landing page; `history` null when the exporter keeps none.
std::string LandingPage(const ProbeHistory* history);

/// The log of `target` and `module` as text: the newest recent probe and
/// the last failure kept; false when there is neither.
bool LogsText(const ProbeHistory& history, const std::string& target, const std::string& module,
              std::string* text);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_PAGES_H_
