/*
 * Turns pexu-sim's arguments into a CommandLine of options and faults, and holds its help and
 * version text. ParseCommandLine walks the words with getopt_long and turns each refusal into a
 * reason that never repeats a value. It blanks the key's value in argument memory and hands every
 * option to ApplyOption, which parses and bounds the value into the SimOptions or their Faults.
 * After the loop it refuses stray words and --key with --plain, and then hands the checks on the
 * collected options to CheckOptions. Each parse starts from a fresh CommandLine and resets
 * getopt's state, so it can run more than once in a process.
 */
#include "sim/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "build_settings.h"

namespace pexu::sim {
namespace {

// Long-only ids start at 256, above any value a char can have, so a value getopt_long returns is
// never mistaken for a short option letter such as 'h' or 'k'.
enum LongOnly {
  kPort = 256,
  kDevices,
  kLatency,
  kSerial,
  kChannels,
  kOutputs,
  kSilentAfter,
  kCloseAfter,
  kCloseAfterReply,
  kCloseAfterKeyRequest,
  kKeyReplyBytes,
  kKeyReplyCode,
  kEcho,
  kSurplusAfter,
  kSurplusBytes,
  kSplit,
  kOverride,
  kResult,
  kIgnoreWrite,
  kFaultyDevices,
  kCloseOnAccept,
  kHostile,
  kBackground,
  kPidFile,
  kVersion,
};

// Options with a short form return their letter as id, so "help" here and 'h' in the short option
// string reach the same case in ApplyOption; the all-null row ends the table for getopt_long and
// for SwitchOf.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"listen", required_argument, nullptr, 'l'},
    {"port", required_argument, nullptr, kPort},
    {"devices", required_argument, nullptr, kDevices},
    {"key", required_argument, nullptr, 'k'},
    {"plain", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {"rate", required_argument, nullptr, 'r'},
    {"latency", required_argument, nullptr, kLatency},
    {"serial", required_argument, nullptr, kSerial},
    {"channels", required_argument, nullptr, kChannels},
    {"outputs", required_argument, nullptr, kOutputs},
    {"silent-after", required_argument, nullptr, kSilentAfter},
    {"close-after", required_argument, nullptr, kCloseAfter},
    {"close-after-reply", required_argument, nullptr, kCloseAfterReply},
    {"close-after-key-request", no_argument, nullptr, kCloseAfterKeyRequest},
    {"key-reply-bytes", required_argument, nullptr, kKeyReplyBytes},
    {"key-reply-code", required_argument, nullptr, kKeyReplyCode},
    {"echo", required_argument, nullptr, kEcho},
    {"surplus-after", required_argument, nullptr, kSurplusAfter},
    {"surplus-bytes", required_argument, nullptr, kSurplusBytes},
    {"split", required_argument, nullptr, kSplit},
    {"override", required_argument, nullptr, kOverride},
    {"result", required_argument, nullptr, kResult},
    {"ignore-write", required_argument, nullptr, kIgnoreWrite},
    {"faulty-devices", required_argument, nullptr, kFaultyDevices},
    {"close-on-accept", no_argument, nullptr, kCloseOnAccept},
    {"hostile", no_argument, nullptr, kHostile},
    {"background", no_argument, nullptr, kBackground},
    {"pid-file", required_argument, nullptr, kPidFile},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Reads a number no larger than `max`.
bool ParseBounded(const std::string& text, uint64_t max, uint64_t* value) {
  // With max 65535, "65535" passes, while "65536" and "0x10000" fail the bound and "-1" fails in
  // ParseNumber.
  return ParseNumber(text, value) && *value <= max;
}

// Splits "left<sep>right" at the first `sep`; false when it is missing.
bool SplitAt(const std::string& text, char sep, std::string* left, std::string* right) {
  // Splits at the first separator only, so "a=b=c" gives "a" and "b=c"; on failure the outputs are
  // left untouched, which ParseDeviceRanges relies on.
  const size_t at = text.find(sep);
  if (at == std::string::npos) return false;
  *left = text.substr(0, at);
  *right = text.substr(at + 1);
  return true;
}

// Reads hexadecimal digit pairs into bytes.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  // Empty or odd-length text is refused before the vector is cleared.
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes->clear();
  // Example: "a1b2c3" gives 0xa1, 0xb2, 0xc3; a pair such as "g2" fails the digit check before
  // strtoul sees it.
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    bytes->push_back(uint8_t(std::strtoul(pair.c_str(), nullptr, 16)));
  }
  return true;
}

// Adds device numbers and ranges joined by commas ("2,5-7"), each number
// from 1; whether they lie within the fleet is checked with the options.
bool ParseDeviceRanges(const std::string& text, std::vector<DeviceRange>* ranges) {
  // Walks the comma-separated items; once no comma is left, `comma` is npos and substr takes the
  // rest of the text.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    // A lone number has no '-', so SplitAt leaves first and last as the whole item: "2" gives the
    // range 2-2, "5-7" gives 5-7.
    std::string first = item, last = item;
    SplitAt(item, '-', &first, &last);
    uint64_t a = 0, b = 0;
    // Device 0, a range running downwards such as "7-5", an empty item from "2," or ",2", and
    // numbers above kMaxDevices are all refused.
    if (!ParseBounded(first, kMaxDevices, &a) || !ParseBounded(last, kMaxDevices, &b) || a == 0 ||
        b < a)
      return false;
    // Appends, so repeated --faulty-devices options add up their ranges.
    ranges->push_back({size_t(a), size_t(b)});
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Reads a whole decimal number, fraction and exponent allowed.
bool ParseDecimal(const std::string& text, double* value) {
  char* end = nullptr;
  // errno is cleared first because strtod sets it only on a range error, and a stale value would
  // refuse a good number.
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "3.5" and "1e3" pass, while "3x", "" and an overflowing
  // "1e999" fail.
  return !text.empty() && *end == '\0' && errno == 0;
}

// The option word as given, without a value joined to it by '=': an
// unknown or misspelled option could be the key, so its value is never
// repeated.
std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

// The long option of `id` that takes no value, or nullptr.
const option* SwitchOf(int id) {
  // Only options without a value match, so the "takes no value" reason is given only for those;
  // the end row is skipped by its null name.
  for (const option& o : kOptions)
    if (o.name && o.val == id && o.has_arg == no_argument) return &o;
  return nullptr;
}

// Overwrites an option's value in the program's own argument memory, which
// the process list shows.
void HideValue(char* value) {
  // The string keeps its length: each character up to the terminator becomes 'x', and a null
  // pointer is left alone.
  for (; value && *value; ++value) *value = 'x';
}

// Applies one option with its argument; false with a reason when bad.
bool ApplyOption(int id, const std::string& arg, CommandLine* line, bool* key_given,
                 std::string* error) {
  // References into the CommandLine being built, so each case writes its value straight into it.
  SimOptions& o = line->options;
  Faults& f = o.faults;
  uint64_t n = 0;
  double real = 0;
  std::string a, b, c;
  CommandCode code = 0;
  // Every refusal goes through here: it stores the reason and yields false for the case to return.
  auto bad = [&](const std::string& what) {
    *error = what;
    return false;
  };
  switch (id) {
    case 'h': line->help = true; return true;
    case kVersion: line->version = true; return true;
    case 'v': o.verbose = true; return true;
    case 'p': o.plain = true; return true;
    case 'l': o.listen = arg; return true;
    case kPort:
      // 0 passes; the help describes it as picking a free port.
      if (!ParseBounded(arg, 65535, &n)) return bad("--port: not a port number: '" + arg + "'");
      o.port = uint16_t(n);
      return true;
    case kDevices:
      // ParseBounded accepts 0, so a zero count is refused separately.
      if (!ParseBounded(arg, kMaxDevices, &n) || n == 0)
        return bad("--devices: not a number of devices from 1 to 10000: '" + arg + "'");
      o.devices = size_t(n);
      return true;
    case 'k':
      // The key text is not parsed here, and its value never enters a reason.
      o.key_text = arg;  // checked with the other options, never repeated
      *key_given = true;
      return true;
    case 'r':
      // Only the form of the number is checked in this case, not its range.
      if (!ParseDecimal(arg, &real))
        return bad("--rate: not a number of objects per second: '" + arg + "'");
      o.objects_per_second = real;
      return true;
    case kLatency:
      if (!ParseBounded(arg, kMaxLatencyMs, &n))
        return bad("--latency: not a number of milliseconds from 0 to 600000: '" + arg + "'");
      o.latency_ms = int(n);
      return true;
    case kSerial:
      // Any value that fits in 64 bits is taken.
      if (!ParseNumber(arg, &n)) return bad("--serial: not a number: '" + arg + "'");
      o.profile.serial_number = n;
      return true;
    case kChannels:
    // One case serves both options: the bound is kSlots, and the conditional picks which profile
    // field takes the value.
    case kOutputs:
      if (!ParseBounded(arg, kSlots, &n))
        return bad(std::string(id == kChannels ? "--channels" : "--outputs") +
                   ": not a number from 0 to 4: '" + arg + "'");
      (id == kChannels ? o.profile.channels : o.profile.outputs) = n;
      return true;
    case kSilentAfter:
      // Request numbers count from 1, so 0 is refused; the INT_MAX bound keeps the int cast exact.
      if (!ParseBounded(arg, INT_MAX, &n) || n == 0)
        return bad("--silent-after: not a request number from 1: '" + arg + "'");
      f.silent_after_request = int(n);
      return true;
    case kCloseAfter:
    case kCloseAfterReply:
      if (!ParseBounded(arg, INT_MAX, &n) || n == 0)
        return bad(std::string(id == kCloseAfter ? "--close-after" : "--close-after-reply") +
                   ": not a request number from 1: '" + arg + "'");
      (id == kCloseAfter ? f.close_after_request : f.close_after_reply) = int(n);
      return true;
    case kCloseAfterKeyRequest: f.close_after_key_request = true; return true;
    case kKeyReplyBytes:
      // Bounded by SIZE_MAX so that the size_t cast is exact.
      if (!ParseBounded(arg, SIZE_MAX, &n))
        return bad("--key-reply-bytes: not a byte count: '" + arg + "'");
      f.key_reply_bytes = size_t(n);
      return true;
    case kKeyReplyCode:
      if (!ParseNumber(arg, &n)) return bad("--key-reply-code: not a number: '" + arg + "'");
      f.key_reply_code = n;
      return true;
    case kEcho:
      // Example: "get_version=7" echoes 7 in replies to get_version; the map keeps one value per
      // code, so a later --echo for the same code replaces the earlier.
      if (!SplitAt(arg, '=', &a, &b) || !ParseCommandCode(a, &code) || !ParseNumber(b, &n))
        return bad("--echo: expected CODE=VALUE: '" + arg + "'");
      f.echo[code] = n;
      return true;
    case kSurplusAfter:
      if (!ParseBounded(arg, INT_MAX, &n) || n == 0)
        return bad("--surplus-after: not a request number from 1: '" + arg + "'");
      f.surplus_after_request = int(n);
      return true;
    case kSurplusBytes:
      // A later --surplus-bytes replaces the earlier value, since ParseHexBytes clears the vector
      // first.
      if (!ParseHexBytes(arg, &f.surplus))
        return bad("--surplus-bytes: expected pairs of hex digits: '" + arg + "'");
      return true;
    case kSplit: {
      uint64_t gap = 0;
      // Example: "8:5" sends replies in 8-byte pieces 5 ms apart; "0:5", "8" and "8:" are refused.
      if (!SplitAt(arg, ':', &a, &b) || !ParseBounded(a, SIZE_MAX, &n) || n == 0 ||
          !ParseBounded(b, INT_MAX, &gap))
        return bad("--split: expected BYTES:GAP_MS with BYTES from 1: '" + arg + "'");
      f.split_piece_bytes = size_t(n);
      f.split_gap_ms = int(gap);
      return true;
    }
    case kOverride: {
      uint64_t offset = 0;
      // Example: "get_status:16=5" splits into code "get_status" and "16=5", then into offset "16"
      // and value "5"; AnswerRequest writes such a field only where all 8 of its bytes fit in the
      // reply.
      if (!SplitAt(arg, ':', &a, &c) || !SplitAt(c, '=', &b, &c) ||
          !ParseCommandCode(a, &code) || !ParseBounded(b, kMessageBufferSize, &offset) ||
          !ParseNumber(c, &n))
        return bad("--override: expected CODE:OFFSET=VALUE: '" + arg + "'");
      // Kept in the order given, so a later override of the same field is applied last.
      f.overrides.push_back({code, size_t(offset), n});
      return true;
    }
    case kResult:
      // Like --echo, one value per code, and the last one given wins.
      if (!SplitAt(arg, '=', &a, &b) || !ParseCommandCode(a, &code) || !ParseNumber(b, &n))
        return bad("--result: expected CODE=VALUE: '" + arg + "'");
      f.result_codes[code] = n;
      return true;
    case kIgnoreWrite:
      if (!ParseCommandCode(arg, &code))
        return bad("--ignore-write: not a command code or word: '" + arg + "'");
      // A set, so naming the same code twice has no further effect.
      f.ignored_writes.insert(code);
      return true;
    case kFaultyDevices:
      if (!ParseDeviceRanges(arg, &o.faulty_devices))
        return bad("--faulty-devices: expected device numbers from 1 and ranges of them, "
                   "such as 2,5-7: '" + arg + "'");
      return true;
    case kCloseOnAccept: f.close_on_accept = true; return true;
    case kHostile: f.hostile = true; return true;
    case kBackground: line->background = true; return true;
    case kPidFile:
      // Only an empty name is refused here; whether the file can be written shows when
      // WritePidFile runs.
      if (arg.empty()) return bad("--pid-file: needs a file name");
      line->pid_file = arg;
      return true;
  }
  // Reached for any id without a case above.
  return bad("unknown option");
}

// The reason getopt refused the word `given`, without any value in it.
std::string RefusalOf(int id, const std::string& given) {
  // Starts-with test: rfind from position 0 matches only a "--" at the very start.
  const bool long_form = given.rfind("--", 0) == 0;
  // Because the short option string begins with ':', getopt_long reports a missing value as ':'
  // instead of '?'.
  if (id == ':') return "option needs a value: " + OptionName(given);
  // For a long switch given a value, such as "--plain=1", glibc's getopt_long sets optopt to that
  // switch's id; for an unknown long option optopt is 0.
  if (long_form && optopt != 0 && SwitchOf(optopt))
    return std::string("option '--") + SwitchOf(optopt)->name + "' takes no value";
  // Long words are named only up to any '=', so "--kee=TEXT" is reported as "--kee".
  if (long_form) return "unknown option: " + OptionName(given);
  // A short option is named by its letter alone, so in a cluster such as "-vz" the reason names
  // "-z".
  return std::string("unknown option: -") + char(optopt);
}

}  // namespace

bool ParseNumber(const std::string& text, uint64_t* value) {
  int base = 10;
  std::string digits = text;
  // "0x" or "0X" followed by at least one character selects base 16; a bare "0x" stays base 10 and
  // fails on its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  }
  if (digits.empty()) return false;
  // Every character must be a digit of the base, which refuses signs, spaces and the leading '+'
  // or '-' that strtoull would otherwise accept.
  for (char ch : digits)
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(ch))
                   : !std::isdigit(static_cast<unsigned char>(ch)))
      return false;
  errno = 0;
  // With the digits checked, strtoull consumes the whole string, and its one remaining failure is
  // a value above 64 bits, reported as ERANGE: "18446744073709551616" fails.
  const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return false;
  *value = parsed;
  return true;
}

bool ParseCommandCode(const std::string& text, CommandCode* code) {
  // Numerals come first; any other text must equal one of the command words exactly, such as
  // "get_version".
  if (ParseNumber(text, code)) return true;
  for (const CommandInfo& command : kCommands) {
    if (text == CommandName(command)) {
      *code = command.code;
      return true;
    }
  }
  return false;
}

bool ParseCommandLine(int argc, char* argv[], CommandLine* command_line,
                      std::string* error) {
  *command_line = CommandLine();
  bool key_given = false;
  // With glibc, 0 rather than 1 also resets getopt's internal scanning state, not just its
  // position.
  optind = 0;  // start afresh, whatever an earlier parse left
  // getopt_long prints nothing itself; RefusalOf reports every refusal through `error` instead.
  opterr = 0;
  for (;;) {
    int index = -1;
    // "l:", "k:" and "r:" take a value, while "h", "p" and "v" do not.
    const int id = getopt_long(argc, argv, ":hl:k:pvr:", kOptions, &index);
    if (id == -1) break;
    // The word getopt_long has just passed, used to name it in a refusal; "" when optind lies
    // outside argv.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (id == '?' || id == ':') {
      *error = RefusalOf(id, given);
      return false;
    }
    // The value is copied before HideValue overwrites argv; in the other order the key would be
    // stored as x's.
    const std::string value = optarg ? optarg : "";
    if (id == 'k') HideValue(optarg);
    if (!ApplyOption(id, value, command_line, &key_given, error)) return false;
  }
  // Any word left after option scanning is refused, and the reason names the first such word.
  if (optind < argc) {
    // A stray word in the key's form is taken for a key and not repeated.
    *error = HasKeyForm(argv[optind])
                 ? std::string("unexpected argument")
                 : std::string("unexpected argument: '") + argv[optind] + "'";
    return false;
  }
  // Checked after the loop, so the order in which the two options appear does not matter.
  if (key_given && command_line->options.plain) {
    *error = "--key and --plain exclude each other";
    return false;
  }
  // The checks on the collected options, such as whether the faulty devices lie within the fleet,
  // are left to CheckOptions.
  return CheckOptions(command_line->options, error);
}

// kReleaseVersion comes from build_settings.h.
std::string VersionLine() { return std::string("pexu-sim ") + kReleaseVersion + "\n"; }

const char* UsageText() {
  // A raw string literal, so its lines print exactly as written, line ends included.
  return R"help(Usage: pexu-sim [OPTION]...
Simulated PEXU counting devices on TCP ports, for tests, demos and scripts.
Each device runs the device side of the link (key exchange and XTEA
enciphering, or plain), answers every command of the device protocol, and
serves one connection after another (a second client waits until the first
one closes, or has been idle for 30 seconds); the devices serve
concurrently until the simulator gets SIGINT or SIGTERM, and fairly: a
client that floods its device does not hold up the others. A device's state
lasts across connections. On SIGINT or SIGTERM it says on stderr what its
devices received and how many connections it served, and so it does on
SIGUSR1, going on serving:
  pexu-sim: 5 configuration writes to 3 devices: 3 stored, 1 answered
    success but not stored, 1 refused, 0 unanswered
  pexu-sim: 4 control commands to 2 devices: 2 start, 2 stop,
    0 reset_counters, 0 automatic_mode_restart
  pexu-sim: 12 connections, 1 waited for their device
(each report one line; a connection waited when it was queued while another
client's connection held its device). --verbose logs each such wait, and
each configuration write and control command with its count on its device.

Options:
  -h, --help               show this help and exit
      --version            show the version and exit
  -l, --listen ADDR        loopback IPv4 address to listen on, 127.0.0.0 to
                           127.255.255.254 (the broadcast address reaches
                           nobody); the first device's with --devices
                           (127.0.0.1)
      --port N             TCP port to listen on (2000; 0 picks one that is
                           free on every device's address)
      --devices N          serve N devices (1 to 10000) on N consecutive
                           addresses from --listen upwards, each with its own
                           state; every other option applies to all, the
                           misbehaviour to those of --faulty-devices (1)
  -k, --key TEXT           device key text, four groups of four bytes joined
                           by dashes; bytes of UTF-8, so a letter such as an
                           accented e counts two (the build's default key)
  -p, --plain              no key exchange, every message in clear
  -v, --verbose            log each request, decoded, on stderr (never a key);
                           lines that a slow reader of stderr cannot take
                           are dropped and counted, never waited for
  -r, --rate OBJECTS       objects counted per second while running, from 0
                           to 1000000 (3)
      --latency MS         delay every reply, the key reply too, by MS
                           milliseconds (0 to 600000) after its request has
                           fully arrived, like a unit far away (0)
      --serial N           serial number, counting up from N across the
                           devices of --devices (4711)
      --channels N         channels the device has, 0 to 4 (4)
      --outputs N          outputs the device has, 0 to 4 (4)
      --background         go into the background and return only once every
                           device listens (exit status 0, the PID of the
                           serving process on stdout), or with the reason
                           why it cannot serve; for scripts
      --pid-file FILE      write the PID of the serving process to FILE
                           once every device listens; removed as it stops

Misbehaviour, to drive a client's failure paths (requests are counted per
connection from 1; the key request is not one of them):
      --silent-after N             read request N and all later ones, answer none
      --close-after N              read request N, then close the connection
                                   without answering it
      --close-after-reply N        close the connection as soon as the reply to
                                   request N is sent
      --close-after-key-request    close the connection once the key request came
      --key-reply-bytes N          send only the first N (0..24) bytes of the key
                                   reply, then stay silent
      --key-reply-code N           send N instead of 1 as the key reply's code
      --echo CODE=VALUE            echo VALUE instead of CODE in replies to CODE
      --surplus-after N            send the --surplus-bytes right after the reply
      --surplus-bytes HEX          to request N (HEX: digit pairs, e.g. a1b2c3)
      --split BYTES:GAP_MS         send every reply in pieces of BYTES bytes with
                                   GAP_MS milliseconds between them
      --override CODE:OFFSET=VALUE put VALUE into the reply field at byte OFFSET
                                   (a multiple of 8; 0 is the echoed code) of
                                   every reply to CODE
      --result CODE=VALUE          answer the write or control command CODE with
                                   result VALUE, leaving the device unchanged
      --ignore-write CODE          answer the configuration write CODE as the
                                   device does (success when it passes the
                                   device's checks), but keep the old values
      --close-on-accept            close every connection as soon as it is accepted
      --hostile                    random reply bodies, counts included, behind a
                                   correct echo; the get_version reply stays
                                   valid unless --override changes it
      --faulty-devices LIST        misbehave on these devices only, numbered
                                   from 1 (the one on --listen), such as
                                   2,5-7; the others behave (all devices)
CODE is a number or a command word (get_version, put_config_outputs, ...).
Numbers are decimal or 0x-hexadecimal, up to 64 bits. --echo, --override,
--result, --ignore-write and --faulty-devices may be given more than once.

The device. These are the simulator's own rules, not a real device's:
  - serial number 4711 (--serial); 4 channels and 4 outputs, numbered 1 to
    4 (--channels, --outputs); interface version 2. A device with fewer
    channels or outputs reports its counts and leaves the slots it lacks
    zero in every reply.
  - get_config_sensor, get_config_channels and get_config_outputs return what
    the put_config_* commands stored. A write with count n stores the count
    and slots 1..n only; the other slots keep their values.
    Initially: detection mode 2 (LEAVING), minimum passing time 1000 us,
    maximum passing time 50 x 100 ms, minimum size 10 x 100 um; 4 channels
    numbered 1..4 with size 10, area 5000, passing time 1000, gap
    suppression 2000, expected passing time 20; 4 outputs numbered 1..4 with
    quantity 1 (as many as the device has).
  - start makes the device run, stop stops it; start while running and stop
    while stopped succeed. automatic_mode_restart is refused with 4 unless
    the detection mode is 4 (LEAVING_DISJOINT_AUTOMATIC); then it starts the
    device like start.
  - While running, every channel counter and every output counter counts the
    objects detected, --rate per second; reset_counters sets them to 0.
  - get_status: running 1 or 0, signal_stength_ok 1, latest_error 0, the
    channel and output counts, outputs 1..4 with their counters.
  - get_timer: object_detection_timer_in_us is the time since the latest
    detected object (or since the simulator started, before the first);
    general_purpose_timer_in_us is the time since the latest start, 0 before
    the first start.
  - Results: a configuration write while running is refused with 3 (checked
    first); invalid parameters are refused with 2: a count above the
    device's channels or outputs, a detection mode above 4, a channel or
    output number outside 1..count-of-the-device in a valid slot. A refused
    write changes nothing.
  - An unknown command code is taken as an 8-byte request and answered with a
    16-byte result reply: command field 0 (no echo), result 1.
  - A first message that is not a key request (code 1) closes the connection.
    Each key exchange hands out a fresh random link key.

When ready it prints "pexu-sim listening on ADDR:PORT" on stderr, or with
--devices above 1 "pexu-sim listening on FIRST-LAST:PORT (N devices)".
In a script, start it with --background: it returns once that line is
out, and the devices take clients from then on:
  pid=$(pexu-sim --background --listen 127.0.0.88)
  pexu-remote -a 127.0.0.88 get_status
  kill "$pid"
In the background it lets go of the caller's stdin, stdout and stderr,
except that with --verbose the log and the counts go on to the caller's
stderr.

Exit status: 0 after SIGINT or SIGTERM (with --background: once every device
listens), 1 when it cannot listen, write its --pid-file, or its devices
need more open files than the hard limit allows (2 x N + 64 for N devices),
2 for a bad option or value.
)help";
}

}  // namespace pexu::sim
