// The operator's pages: every text from a request escaped, links that
// carry their target and module whatever their bytes, and the tables.

#include "exporter/server/pages.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// Checks that the pages escape every text that came from a request or device, that log links
// survive any bytes, that the landing page bounds its rows, and that LogsText joins the latest
// probe with the last failure. AddFailure records one probe ending in a connect failure, which the
// history keeps both as a recent row and as the pair's last failure.
void AddFailure(ProbeHistory& history, const std::string& target, const std::string& module) {
  ProbeLog log;
  ProbeResult result;
  log.Begin(Clock::now(), 1000);
  log.Connect(0x7f000001, 2000);
  log.ConnectFailed(111);
  log.End("connect", &result);
  result.failed_step = "connect";
  history.Add(target, module, result, log);
}

// Each of the five characters escaped; only letters, digits and ~._- pass unencoded, with
// multibyte characters encoded byte by byte; the time keeps its milliseconds.
TEST(Pages, EscapingAndEncoding) {
  EXPECT_EQ(HtmlEscaped("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
  EXPECT_EQ(QueryEncoded("a b&c=d/é<>?#%+~._-"), "a%20b%26c%3Dd%2F%C3%A9%3C%3E%3F%23%25%2B~._-");
  EXPECT_EQ(UtcTime(1766007296123), "2025-12-17 21:34:56.123");
}

TEST(Pages, LandingPageEscapesWhatRequestsGaveAndLinksEachRowToItsLog) {
  // The arguments are the recent-row limit, the recent byte budget and the failure byte budget.
  ProbeHistory history(10, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  const std::string hostile = "<script>document.title='owned'</script>\"&x=1";
  AddFailure(history, hostile, "default");
  AddFailure(history, "unit 7", "<b>m</b>");
  history.AddRefused("<img src=x onerror=alert(1)>", "default", 400,
                     "target \"<img src=x onerror=alert(1)>\" is not HOST or HOST:PORT");
  const std::string page = LandingPage(&history);
  // The raw tag must appear nowhere on the page, not even inside the refusal reason, which quotes
  // the target.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"failed\">refused: 400 target &quot;&lt;img src=x "
                      "onerror=alert(1)&gt;&quot; is not HOST or HOST:PORT</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>m"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;script&gt;document.title=&#39;owned&#39;&lt;/script&gt;&quot;&amp;x=1</td>"),
            std::string::npos)
      << page;
  // Percent-encoding leaves none of the five escaped characters in the value, so only the &amp;
  // separator shows escaping in the link.
  EXPECT_NE(page.find("href=\"logs?target=%3Cscript%3Edocument.title%3D%27owned%27%3C%2Fscript%3E"
                      "%22%26x%3D1&amp;module=default\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("href=\"logs?target=unit%207&amp;module=%3Cb%3Em%3C%2Fb%3E\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<table id=\"recent\">"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"failures\">"), std::string::npos);
  // The failure table's reason cell for the connect failure that AddFailure records.
  EXPECT_NE(page.find("<td>the connection was refused</td>"), std::string::npos);
  EXPECT_NE(page.find("<form action=\"probe\""), std::string::npos);
  const std::string without = LandingPage(nullptr);
  EXPECT_EQ(without.find("<table"), std::string::npos);
  EXPECT_NE(without.find("<form action=\"probe\""), std::string::npos);
}

// A history full of junk: the page lists the newest rows up to its bound,
// says how many more are kept, and stays small.
TEST(Pages, TheLandingPageListsAtMostItsRowsAndStaysSmall) {
  // The limits let all 20000 refused rows stay kept, so the page itself has to cap what it lists.
  ProbeHistory history(100000, size_t(64) << 20, 1 << 20);
  const std::string junk(3000, 'm');
  for (int i = 0; i < 20000; ++i)
    history.AddRefused("unit-1", junk + std::to_string(i), 400, "unknown module");
  const std::string page = LandingPage(&history);
  size_t rows = 0;
  // One "refused: 400" cell per listed row, so counting them counts the rows.
  for (size_t at = page.find("refused: 400"); at != std::string::npos;
       at = page.find("refused: 400", at + 1))
    ++rows;
  EXPECT_EQ(rows, kMostRecentRows);
  EXPECT_NE(page.find("<p>19000 older probes are kept too: find them by their target and module."
                      "</p>"),
            std::string::npos);
  EXPECT_LT(page.size(), size_t(2) << 20);
}

TEST(Pages, ALogOfTheNewestProbeAndTheLastFailure) {
  ProbeHistory history(10, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  std::string text;
  EXPECT_FALSE(LogsText(history, "unit-1", "default", &text));
  AddFailure(history, "unit-1", "default");
  ASSERT_TRUE(LogsText(history, "unit-1", "default", &text));
  // A prefix check: rfind starting at position 0 returns 0 only when the text begins with "Latest
  // probe (".
  EXPECT_EQ(text.rfind("Latest probe (", 0), 0u) << text;
  EXPECT_NE(text.find("\nLast failure ("), std::string::npos) << text;
  EXPECT_NE(text.find("probe failed at step connect after "), std::string::npos) << text;
  // The same target under another module matches no row.
  EXPECT_FALSE(LogsText(history, "unit-1", "other", &text));
}

}  // namespace
}  // namespace pexu::exporter
