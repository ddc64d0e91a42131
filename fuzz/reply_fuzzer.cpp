// Fuzzes the reports of query replies and of result replies: any command
// code with any reply bytes through FormatQueryReport and
// FormatCommandResult, in every form.
//
// Input: byte 0 picks the code: its value modulo 16 indexes the fourteen
// command codes (0 to 13); 14 takes the code from the next 8 bytes
// (little-endian, any 64-bit value); 15 takes it from the next byte. Then
// up to 208 reply bytes (missing ones are zero), then the text of the
// command-line parameter (Latin-1, NUL bytes dropped) that the success
// line of a result repeats.
//
// The reply sits in a MessageBuffer whose bytes past the reply size of the
// code are poisoned, so a report that reads beyond its layout is an
// AddressSanitizer report. The terse lines are compared with the expected
// line built here from the layouts; the verbose reports are checked for
// their line counts (at most four slot lines per array).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "device/reports.h"
#include "device/results.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/show_text.h"

namespace {

using pexu::CommandCode;
using pexu::MessageBuffer;

// The fourteen command codes: seven queries, then the seven commands that
// are answered by a result.
const CommandCode kCodes[14] = {2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 30, 31, 32, 33};

// Reply size of a code from the command table; 8 (the command field
// alone) for a code no command has, which no report should read.
size_t ReplySize(CommandCode code) {
  const pexu::CommandInfo* info = pexu::FindCommand(code);
  return info ? info->reply_size : 8;
}

bool IsQuery(CommandCode code) { return code >= 2 && code <= 8; }

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string Dec(uint64_t v) { return std::to_string(v); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t CountPrefixed(const std::vector<std::string>& lines, const char* prefix) {
  size_t n = 0;
  for (const auto& line : lines)
    if (line.compare(0, std::strlen(prefix), prefix) == 0) ++n;
  return n;
}

size_t Shown(uint64_t count) { return count < 4 ? size_t(count) : 4; }

// The terse report line of a query code 3 to 8, from the raw reply bytes.
std::string ExpectedTerse(CommandCode code, const uint8_t* r) {
  auto f = [r](size_t offset) { return Le64(r + offset); };
  std::vector<uint64_t> values;
  bool between = false;  // blanks between the numbers instead of after each
  switch (code) {
    case 3:
      for (size_t off = 8; off < 64; off += 8) values.push_back(f(off));
      break;
    case 4:
      for (size_t off = 8; off < 40; off += 8) values.push_back(f(off));
      between = true;
      break;
    case 5:
      for (size_t i = 0; i < 4; ++i) {
        // number, size, passing time, area, gap, expected: area and passing
        // time swap places against the wire.
        for (size_t array : {16, 48, 112, 80, 144, 176}) values.push_back(f(array + 8 * i));
      }
      break;
    case 6:
      values.push_back(f(8));
      for (size_t i = 0; i < 4; ++i) {
        values.push_back(f(16 + 8 * i));
        values.push_back(f(48 + 8 * i));
      }
      break;
    case 7:
      values.push_back(f(8) == 1 ? 1 : 0);
      values.push_back(f(16) == 1 ? 1 : 0);
      values.push_back(f(24));
      values.push_back(f(32));
      for (size_t i = 0; i < 4; ++i) values.push_back(f(40 + 8 * i));
      values.push_back(f(72));
      for (size_t i = 0; i < 4; ++i) {
        values.push_back(f(80 + 8 * i));
        values.push_back(f(112 + 8 * i));
      }
      break;
    case 8:
      values.push_back(f(8));
      values.push_back(f(16));
      between = true;
      break;
  }
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (between && i > 0) line += ' ';
    line += Dec(values[i]);
    if (!between) line += ' ';
  }
  return line + "\n";
}

// Lines a verbose report of a code 3 to 8 has when its counts are at most 4,
// and the most slot lines it may have per array whatever the counts.
void CheckVerbose(CommandCode code, const uint8_t* r, const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  FUZZ_CHECK(!out.empty() && out.back() == '\n', "code %llu: verbose report without line end:\n%s",
             (unsigned long long)code, out.c_str());
  size_t expected = 0;
  switch (code) {
    case 3: {
      const uint64_t outputs = Le64(r + 24);
      expected = 3 + Shown(outputs);
      FUZZ_CHECK(CountPrefixed(lines, "output ") <= 4, "get_info: more than 4 output lines:\n%s",
                 out.c_str());
      break;
    }
    case 4:
      expected = 4;
      break;
    case 5: {
      const uint64_t channels = Le64(r + 8);
      expected = 1 + 5 * Shown(channels);
      FUZZ_CHECK(CountPrefixed(lines, "channel ") <= 20,
                 "get_config_channels: more than 4 channel slots:\n%s", out.c_str());
      break;
    }
    case 6: {
      const uint64_t outputs = Le64(r + 8);
      expected = 1 + Shown(outputs);
      FUZZ_CHECK(CountPrefixed(lines, "output ") <= 4,
                 "get_config_outputs: more than 4 output lines:\n%s", out.c_str());
      break;
    }
    case 7: {
      const uint64_t channels = Le64(r + 32);
      const uint64_t outputs = Le64(r + 72);
      expected = 3 + Shown(channels) + Shown(outputs);
      FUZZ_CHECK(CountPrefixed(lines, "channel_count[") <= 4,
                 "get_status: more than 4 channel counters:\n%s", out.c_str());
      FUZZ_CHECK(CountPrefixed(lines, "output ") <= 4,
                 "get_status: more than 4 output counters:\n%s", out.c_str());
      break;
    }
    case 8:
      expected = 2;
      break;
  }
  // A count above 4 shows four slots and nothing else.
  FUZZ_CHECK(lines.size() == expected, "code %llu: %zu lines, expected %zu:\n%s",
             (unsigned long long)code, lines.size(), expected, out.c_str());
}

void CheckQueryReport(CommandCode code, const uint8_t* r, bool verbose, bool entry0,
                      bool goes_on, const std::string& out) {
  const unsigned long long c = code;
  if (!IsQuery(code)) {
    FUZZ_CHECK(goes_on && out.empty(), "code %llu is no query but printed:\n%s", c, out.c_str());
    return;
  }
  if (code == 2) {
    const uint64_t version = Le64(r + 8);
    FUZZ_CHECK(goes_on == (version == 2), "get_version %s with version %llu",
               goes_on ? "goes on" : "stops", (unsigned long long)version);
    std::string expected;
    if (verbose)
      expected = "interface_version: " + Dec(version) + "\n";
    else if (!entry0)
      expected = Dec(version) + "\n";
    if (version != 2) expected += "wrong interface version\n";
    FUZZ_CHECK(out == expected, "get_version printed\n%s\nexpected\n%s", out.c_str(),
               expected.c_str());
    return;
  }
  FUZZ_CHECK(goes_on, "code %llu: a report other than get_version stopped the run", c);
  if (verbose) {
    CheckVerbose(code, r, out);
    return;
  }
  const std::string expected = ExpectedTerse(code, r);
  FUZZ_CHECK(out == expected, "code %llu: terse report\n%s\nexpected\n%s", c, out.c_str(),
             expected.c_str());
}

void CheckCommandResult(const uint8_t* r, bool verbose, const std::string& parameter,
                        bool goes_on, const std::string& out) {
  const uint64_t result = Le64(r + 8);
  FUZZ_CHECK(goes_on == (result == 0), "result %llu: %s", (unsigned long long)result,
             goes_on ? "goes on" : "stops");
  std::string expected;
  if (result == 0) {
    if (verbose) expected = "command '" + parameter + "' succeeded\n";
  } else {
    static const char* const kNames[] = {"invalid command\n", "invalid parameter\n",
                                         "PEXU not stopped\n", "PEXU not in automatic mode\n"};
    expected = "ERROR: command failed: ";
    expected += result <= 4 ? kNames[result - 1] : "unknown error code " + Dec(result);
  }
  FUZZ_CHECK(out == expected, "result %llu printed\n%s\nexpected\n%s",
             (unsigned long long)result, out.c_str(), expected.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  CommandCode code;
  if (selector % 16 < 14) {
    code = kCodes[selector % 16];
  } else if (selector % 16 == 14) {
    uint8_t bytes[8] = {};
    const size_t n = size < 8 ? size : 8;
    std::memcpy(bytes, data, n);
    data += n;
    size -= n;
    code = Le64(bytes);
  } else {
    code = size > 0 ? data[0] : 0;
    if (size > 0) {
      ++data;
      --size;
    }
  }
  // One heap buffer, so that the redzone past its 208 bytes is poisoned too.
  static MessageBuffer* const reply = new MessageBuffer;
  const size_t body = size < pexu::kMessageBufferSize ? size : pexu::kMessageBufferSize;
  std::memset(reply->bytes, 0, sizeof reply->bytes);
  std::memcpy(reply->bytes, data, body);
  uint8_t raw[pexu::kMessageBufferSize];
  std::memcpy(raw, reply->bytes, sizeof raw);

  const pexu::CommandInfo* info = pexu::FindCommand(code);
  std::string parameter = info ? info->word : "code";
  for (size_t i = body; i < size; ++i)
    if (data[i] != 0) parameter += char(data[i]);
  const wxString wx_parameter(parameter.data(), wxConvISO8859_1, parameter.size());
  const wxScopedCharBuffer parameter_utf8 = wx_parameter.utf8_str();
  const std::string parameter_shown(parameter_utf8.data(), parameter_utf8.length());

  for (int form = 0; form < 4; ++form) {
    const bool verbose = form & 1;
    const bool entry0 = form & 2;
    wxString out;
    bool goes_on;
    {
      pexu::fuzz::PoisonTail guard(reply->bytes, ReplySize(code), sizeof reply->bytes);
      goes_on = pexu::FormatQueryReport(code, *reply, verbose, entry0, out);
    }
    CheckQueryReport(code, raw, verbose, entry0, goes_on, pexu::fuzz::Show(out));
  }
  for (int verbose = 0; verbose < 2; ++verbose) {
    wxString out;
    bool goes_on;
    {
      // Every result reply is 16 bytes, whatever command it answers.
      pexu::fuzz::PoisonTail guard(reply->bytes, 16, sizeof reply->bytes);
      goes_on = pexu::FormatCommandResult(*reply, verbose, wx_parameter, out);
    }
    CheckCommandResult(raw, verbose, parameter_shown, goes_on, pexu::fuzz::Show(out));
  }
  FUZZ_CHECK(std::memcmp(raw, reply->bytes, sizeof raw) == 0, "a report changed the reply");
  return 0;
}
