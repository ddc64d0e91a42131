// pexu-exporter end to end: the real program on its own loopback address,
// probing simulated devices over TCP, asked by a plain HTTP client; its
// metrics compared with what pexu-remote prints for the same device.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "device/reply_values.h"
#include "link/device_key.h"
#include "tests/exposition.h"
#include "tests/http_client.h"
#include "tests/promtool.h"
#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

using Metrics = std::map<std::string, double>;

// Runs the exporter binary as a child process on its own loopback address and port, sends it plain
// HTTP requests, and checks the replies and the exporter's own /metrics. The Exporter fixture
// gives each test a private temporary folder for config and key files, starts and stops the child,
// and in TearDown deletes what it wrote. Simulated devices listen on further loopback addresses
// chosen by TestAddress(variant) and are configured with keys, latency or injected failures. Each
// probe's exposition is parsed into a map keyed as name{label=value}, then compared with fixed
// values, with pexu-remote's terse output for the same device, or with promtool's findings. A
// config must be written before StartExporter names it, and a child still running at the end is
// stopped in TearDown, which expects exit status 0.
constexpr int kWebPort = 9830;
// A key text that differs from the build's default key: a device given it fails with the default
// module, and tests search every reply and log for it to show it is never printed.
constexpr char kOtherKey[] = "abcd-EFGH-ijkl-MNOP";
// Modules with a key probe only the ranges a config names: the tests' own.
const std::string kLoopbackTargets = "allowed_targets: [127.0.0.0/8]\n";

// The samples of an exposition by key; fails the test on a bad line.
Metrics ParseMetrics(const std::string& text) {
  // ParseExposition fills the samples and an error message. EXPECT rather than ASSERT lets the
  // test go on with the samples parsed so far, and the failure message prints the whole text.
  // SamplesByKey then keys each sample as the tests look them up, e.g.
  // pexu_probe_failed_step{step=connect}.
  std::vector<Sample> samples;
  std::string error;
  EXPECT_TRUE(ParseExposition(text, &samples, &error)) << error << "\n" << text;
  return SamplesByKey(samples);
}

// The numbers of each line pexu-remote printed (terse reports).
std::vector<std::vector<uint64_t>> TerseLines(const std::string& out) {
  // One vector per input line, so a blank line gives an empty vector and still counts toward the
  // sizes the tests assert.
  std::vector<std::vector<uint64_t>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    // Extraction stops at the first word that is not an unsigned number: "100 2 3" gives {100, 2,
    // 3}, but "5 x 7" gives only {5}.
    for (uint64_t n; words >> n;) lines.back().push_back(n);
  }
  return lines;
}

// Open descriptors of a process.
int OpenDescriptors(pid_t pid) {
  // Counts the entries of the Linux /proc fd directory of the process. It returns -1 when the
  // directory cannot be opened, e.g. after the process has exited. The DIR handle belongs to this
  // test process, so it is not among the entries counted.
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The soft and hard limits of open files of a process, from /proc.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  // Returns the two limit words as text, since either may read "unlimited". An empty pair means
  // the file could not be read or had no such line.
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    if (line.rfind("Max open files", 0) != 0) continue;
    // 14 is the length of "Max open files"; the next two words after it are the soft and the hard
    // limit.
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Fixture for one exporter child per test. SetUp makes the private folder, WriteFile records every
// file it writes, and StartExporter binds the child to web_address_:kWebPort. The main simulated
// device comes from SimTest through StartSim, sim_ and address_, as the tests use them.
class Exporter : public SimTest {
 protected:
  void SetUp() override {
    // TMPDIR is used only when it is set and non-empty; otherwise the folder goes under /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-exporter-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so after success pattern holds the created
    // path. On failure the ASSERT ends SetUp and folder_ stays empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    // A test may already have stopped the exporter itself; StopExporter resets exporter_, so the
    // child is never signalled twice.
    if (exporter_) {
      const ProcessResult r = StopExporter();
      // SIGTERM is expected to end the child with status 0; the collected stderr is printed if it
      // does not.
      EXPECT_EQ(r.status, 0) << log_;
    }
    for (const std::string& file : files_) unlink(file.c_str());
    // rmdir removes the folder only when it is empty, so it succeeds only once every file recorded
    // in files_ has been unlinked.
    rmdir(folder_.c_str());
  }

  // Writes a file of this test's folder; returns its path.
  std::string WriteFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = folder_ + "/" + name;
    // The file is truncated and rewritten, so writing the same name again replaces its text. This
    // is how WriteConfig changes a config before a reload.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // chmod after writing sets the exact mode whatever the umask is. The default of 0600 matters
    // for key files, which the exporter refuses when others can read them.
    chmod(path.c_str(), mode);
    // Rewriting a name pushes its path again; TearDown's second unlink of that path just fails,
    // and the result is ignored.
    files_.push_back(path);
    return path;
  }

  // Every call writes the same exporter.yml, so an exporter started with this path reads the new
  // text at its next reload.
  std::string WriteConfig(const std::string& yaml) { return WriteFile("exporter.yml", yaml); }

  Args ExporterCommand(const Args& args) const {
    // The program comes first, then the listen address; the test's own flags follow, so they come
    // after the listen flag.
    Args argv = {PEXU_EXPORTER_PATH,
                 "--web.listen-address=" + web_address_ + ":" + std::to_string(kWebPort)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Starts the exporter and waits until it listens.
  void StartExporter(const Args& args = {}) {
    // ReadErrorUntil collects the child's stderr until the text appears or its limit of 20 runs
    // out. Everything read is kept in log_ for later checks.
    exporter_ = std::make_unique<ChildProcess>(ExporterCommand(args));
    log_ += exporter_->ReadErrorUntil("msg=listening", 20);
    // An ASSERT in a void helper returns only from the helper, so a test whose exporter never
    // listened goes on and fails at its later requests.
    ASSERT_NE(log_.find("msg=listening"), std::string::npos) << log_;
  }

  // Needs a running exporter, because exporter_ is dereferenced. It sends the signal, waits for
  // the exit, appends the rest of stderr to log_, and resets exporter_ so StartExporter can be
  // called again.
  ProcessResult StopExporter(int signal_number = SIGTERM) {
    kill(exporter_->pid(), signal_number);
    ProcessResult r = exporter_->Wait(110);
    log_ += r.err;
    exporter_.reset();
    return r;
  }

  HttpReply Get(const std::string& path, const std::vector<std::string>& headers = {}) const {
    return HttpRequest(web_address_, kWebPort, "GET", path, headers);
  }

  HttpReply Post(const std::string& path) const {
    return HttpRequest(web_address_, kWebPort, "POST", path);
  }

  // Probes `target` with `module` ("" for none); the reply must be a 200
  // with metrics.
  Metrics Probe(const std::string& target, const std::string& module = "",
                const std::vector<std::string>& headers = {}) const {
    // The target is put into the query as given, without escaping. Without a module parameter the
    // exporter chooses its own default module.
    const HttpReply reply =
        Get("/probe?target=" + target + (module.empty() ? "" : "&module=" + module), headers);
    EXPECT_EQ(reply.status, 200) << target << " " << module << ": " << reply.body;
    // This Content-Type is the Prometheus text exposition format; failure and error answers are
    // checked elsewhere against plain text instead.
    EXPECT_EQ(reply.content_type, "text/plain; version=0.0.4; charset=utf-8");
    return ParseMetrics(reply.body);
  }

  // A simulator of its own on TestAddress(variant).
  std::unique_ptr<sim::Simulator> StartDevice(int variant, sim::SimOptions options = {}) {
    // listen is always overwritten, so callers set every other option and pick only the variant.
    // The returned pointer must be kept alive for as long as the device should answer.
    options.listen = TestAddress(variant);
    auto device = std::make_unique<sim::Simulator>(options);
    std::string error;
    // A failed start is recorded as a failure, but the device is still returned, so the caller's
    // probes fail on their own.
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
  }

  // Variant 1 is the exporter's address; the devices of these tests use variants 10 and higher.
  std::string web_address_ = TestAddress(1);
  std::string folder_;
  std::vector<std::string> files_;
  std::unique_ptr<ChildProcess> exporter_;
  std::string log_;  // what the exporter wrote on stderr
};

// The one series of each step: 1 for `failed_step`, else 0.
void ExpectFailedStep(const Metrics& m, const std::string& failed_step, const std::string& what) {
  // Checks all nine step series one by one. Metrics::at throws when a series is missing, so an
  // absent step fails the test as an uncaught exception. With failed_step "receive", receive must
  // be 1, the other eight 0 and pexu_probe_success 0; with "", all nine must be 0 and success 1.
  for (const char* step : {"resolve", "connect", "key_exchange", "send", "receive", "corrupt_reply",
                           "interface_version", "file_descriptors", "device_busy"})
    EXPECT_EQ(m.at(std::string("pexu_probe_failed_step{step=") + step + "}"),
              step == failed_step ? 1 : 0)
        << what << ": " << step;
  EXPECT_EQ(m.at("pexu_probe_success"), failed_step.empty() ? 1 : 0) << what;
}

// Each run in the table ends by itself, through a version, a check or a refusal, so none of them
// starts listening.
TEST_F(Exporter, FlagsAndConfigRefusedAtStart) {
  // Mode 0644 makes this key file readable by others, which the exporter must refuse both at start
  // and under --config.check.
  WriteFile("open.key", std::string(DefaultKeyText()) + "\n", 0644);
  const std::string open_key_config = WriteFile("open.yml", "modules: {a: {key_file: open.key}}\n");
  // Also 0644, yet accepted: the mode rule holds only for key files, and this config names none.
  const std::string good_config = WriteFile(
      "good.yml", std::string("modules: {a: {plain: true}, b: {}}\n") + kLoopbackTargets, 0644);
  const struct {
    Args args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "pexu-exporter 2.1.0\n", ""},
      {{"--config.check"}, 0, "config (built-in) is fine: 1 module(s)\n", ""},
      {{"--config.check", "--config.check-user=root", "--config.file", good_config},
       0,
       "config " + good_config + " is fine: 2 module(s)\n",
       ""},
      {{"--bogus"}, 1, "", "pexu-exporter: unknown flag \"--bogus\" (see --help)\n"},
      {{"--web.threads=0"},
       1,
       "",
       "pexu-exporter: --web.threads needs a number from 1 to 1024, not \"0\"\n"},
      {{"--config.file=" + folder_ + "/none.yml"},
       1,
       "",
       "pexu-exporter: cannot read config file " + folder_ +
           "/none.yml: No such file or directory\n"},
      {{"--config.file=" + open_key_config},
       1,
       "",
       "pexu-exporter: " + open_key_config + ": line 1: modules.a.key_file: key file " + folder_ +
           "/open.key is readable by others (mode 0644; chmod 0600 or 0640)\n"},
      {{"--config.check", "--config.check-user=root", "--config.file=" + open_key_config},
       1,
       "",
       "pexu-exporter: " + open_key_config + ": line 1: modules.a.key_file: key file " + folder_ +
           "/open.key is readable by others (mode 0644; chmod 0600 or 0640)\n"},
  };
  // c.args[0] tags each failure with the flag that caused it.
  for (const auto& c : cases) {
    const ProcessResult r = RunProcess(ExporterCommand(c.args));
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // An address taken already.
  Listener taken(web_address_, kWebPort);
  ASSERT_TRUE(taken.ok());
  const std::string where = web_address_ + ":" + std::to_string(kWebPort);
  const ProcessResult busy = RunProcess(ExporterCommand({}));
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "pexu-exporter: cannot listen on " + where + ": Address already in use\n");
  const ProcessResult help = RunProcess(ExporterCommand({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: pexu-exporter [flags]\n", 0), 0u) << help.out;
}

TEST_F(Exporter, EveryKindOfModuleProbesItsDevice) {
  // Four devices, told apart by their serial numbers.
  sim::SimOptions standard, other_key, plain, inline_key;
  // The serial numbers tell which device answered, and so that each module reached its own device.
  standard.profile.serial_number = 100;
  other_key.profile.serial_number = 200;
  other_key.key_text = kOtherKey;
  plain.profile.serial_number = 300;
  plain.plain = true;
  inline_key.profile.serial_number = 400;
  inline_key.key_text = "0000-1111-2222-3333";
  // Variants 10 to 13 give the four devices separate addresses.
  auto d1 = StartDevice(10, standard), d2 = StartDevice(11, other_key), d3 = StartDevice(12, plain),
       d4 = StartDevice(13, inline_key);
  // The key file holds the same text as d2's key, so only the "keyed" module can speak to d2. The
  // default mode 0600 keeps it acceptable.
  WriteFile("device.key", std::string(kOtherKey) + "\n");
  StartExporter({"--config.file=" + WriteConfig("modules:\n"
                                                "  default: {}\n"
                                                "  keyed: {key_file: device.key}\n"
                                                "  plain: {plain: true}\n"
                                                "  inline: {key: \"0000-1111-2222-3333\"}\n"
                                                "  lab:\n"
                                                "    plain: true\n"
                                                "    queries: [get_config_sensor]\n"
                                                "  all:\n"
                                                "    queries: [get_info, get_config_sensor,\n"
                                                "      get_config_channels, get_config_outputs,\n"
                                                "      get_status, get_timer]\n" +
                                                kLoopbackTargets)});
  // The module "" omits the parameter; its expected serial equals that of "default", which shows
  // that the exporter falls back to that module and its built-in key.
  const struct {
    int variant;
    std::string module;
    std::string serial;
  } cases[] = {
      {10, "", "100"},      {10, "default", "100"}, {11, "keyed", "200"},
      {12, "plain", "300"}, {13, "inline", "400"},
  };
  for (const auto& c : cases) {
    const Metrics m = Probe(TestAddress(c.variant), c.module);
    ExpectFailedStep(m, "", c.module);
    EXPECT_EQ(m.count("pexu_device_info{serial_number=" + c.serial + "}"), 1u) << c.module;
    EXPECT_EQ(m.count("pexu_running"), 1u) << c.module;
    EXPECT_EQ(m.count("pexu_general_purpose_timer_seconds"), 1u) << c.module;
  }
  // A module's own queries and nothing else; the port given explicitly.
  const Metrics lab = Probe(TestAddress(12) + ":2000", "lab");
  ExpectFailedStep(lab, "", "lab");
  EXPECT_EQ(lab.at("pexu_config_sensor_detection_mode{mode=LEAVING}"), 1);
  EXPECT_EQ(lab.count("pexu_running"), 0u);
  EXPECT_EQ(lab.count("pexu_device_info{serial_number=300}"), 0u);
  // Only queries reached the devices: get_version, then the module's.
  for (const auto& request : d3->Requests())
    EXPECT_TRUE(request.code >= kGetVersion && request.code <= kGetTimer) << request.code;
  // Prometheus' linter finds nothing in the answer of any kind of module,
  // of every query, of a failed probe, nor in the exporter's own metrics.
  if (!HavePromtool()) GTEST_SKIP() << "promtool is not installed";
  // Variant 14 has no device, so promtool also sees a failed probe's exposition.
  const std::pair<int, std::string> probes[] = {{10, "default"}, {11, "keyed"}, {12, "plain"},
                                                {13, "inline"},  {12, "lab"},   {10, "all"},
                                                {14, "default"}};  // nobody listens on 14
  for (const auto& probe : probes) {
    const HttpReply reply =
        Get("/probe?target=" + TestAddress(probe.first) + "&module=" + probe.second);
    EXPECT_EQ(PromtoolFindings(reply.body), "") << probe.second << "\n" << reply.body;
  }
  EXPECT_EQ(PromtoolFindings(Get("/metrics").body), "");
}

TEST_F(Exporter, MetricValuesEqualWhatPexuRemotePrints) {
  sim::SimOptions options;
  // At 1000 objects a second, the 50 ms between start and stop leave some objects counted, and
  // status[4] > 0 checks that.
  options.objects_per_second = 1000;
  // With three outputs, no series may appear for output 4.
  options.profile.outputs = 3;
  StartSim(options);
  StartExporter(
      {"--config.file=" + WriteConfig("modules:\n"
                                      "  default: {}\n"
                                      "  config:\n"
                                      "    queries: [get_config_sensor, get_config_channels,\n"
                                      "              get_config_outputs]\n" +
                                      kLoopbackTargets)});
  // Some objects counted, then the counters stand still; the timers go on.
  ASSERT_EQ(Run({"start"}).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Run({"stop"}).status, 0);

  // The two pexu-remote runs bracket the probe, so each timer metric must lie between the earlier
  // and the later reading.
  const ProcessResult before = Run({"get_info", "get_status", "get_timer"});
  const Metrics m = Probe(address_);
  const ProcessResult after = Run({"get_timer"});
  ASSERT_EQ(before.status, 0);
  // One terse line for each command: info, status and timer.
  const auto lines = TerseLines(before.out);
  ASSERT_EQ(lines.size(), 3u) << before.out;
  const auto& info = lines[0];
  const auto& status = lines[1];
  // Terse lines show every slot; the metrics only the valid ones.
  ASSERT_EQ(info.size(), 3 + kSlots);
  // status holds running, signal ok, error code and channel count, then kSlots channel counters,
  // the output count and kSlots pairs of output id and count: 4 + kSlots + 1 + 2 * kSlots. With 4
  // slots, for example, that makes 17 numbers.
  ASSERT_EQ(status.size(), 5 + 3 * kSlots);
  // Labels and values are built from the terse numbers, and the interface version is fixed at 2.
  Metrics expected = {
      {"pexu_interface_version", 2},
      {"pexu_device_info{serial_number=" + std::to_string(info[0]) + "}", 1},
      {"pexu_device_channels", double(info[1])},
      {"pexu_device_outputs", double(info[2])},
      {"pexu_running", double(status[0])},
      {"pexu_signal_strength_ok", double(status[1])},
      {"pexu_latest_error_code", double(status[2])},
      {std::string("pexu_latest_error{error=") + LatestErrorName(status[2]) + "}", 1},
  };
  // status[3] is the channel count, and the counters start at status[4]; channel labels are
  // 1-based.
  const size_t channels = status[3];
  for (size_t i = 0; i < channels; ++i)
    expected["pexu_channel_objects_total{channel=" + std::to_string(i + 1) + "}"] =
        double(status[4 + i]);
  // The output count follows the channel counters, then come pairs: with channels = c, output i's
  // id is at 5 + c + 2i and its count right after it.
  const size_t outputs = status[4 + channels];
  for (size_t i = 0; i < outputs; ++i)
    expected["pexu_output_objects_total{output=" + std::to_string(status[5 + channels + 2 * i]) +
             "}"] = double(status[6 + channels + 2 * i]);
  // Each configured output id is tied to its 1-based position in the info line.
  for (size_t i = 0; i < outputs; ++i)
    expected["pexu_device_output_info{output=" + std::to_string(info[3 + i]) +
             ",position=" + std::to_string(i + 1) + "}"] = 1;
  EXPECT_GT(status[4], 0u) << "no object counted";
  // Only the expected series are required; others in the probe's answer do not fail this loop.
  for (const auto& e : expected) {
    ASSERT_EQ(m.count(e.first), 1u) << e.first;
    EXPECT_EQ(m.at(e.first), e.second) << e.first;
  }
  EXPECT_EQ(m.count("pexu_output_objects_total{output=4}"), 0u);
  // The timers run on: the probe's lie between the two runs' (in µs).
  const auto later = TerseLines(after.out);
  ASSERT_EQ(later.size(), 1u);
  const char* timers[] = {"pexu_object_detection_timer_seconds",
                          "pexu_general_purpose_timer_seconds"};
  for (size_t t = 0; t < 2; ++t) {
    // Seconds turned back into microseconds; the half microsecond of slack absorbs rounding from
    // the conversion.
    const double us = m.at(timers[t]) * 1e6;
    EXPECT_GE(us, double(lines[2][t]) - 0.5) << timers[t];
    EXPECT_LE(us, double(later[0][t]) + 0.5) << timers[t];
  }

  // The configuration queries, value by value.
  const ProcessResult config =
      Run({"get_config_sensor", "get_config_channels", "get_config_outputs"});
  const Metrics c = Probe(address_, "config");
  const auto records = TerseLines(config.out);
  ASSERT_EQ(records.size(), 3u) << config.out;
  const auto& sensor = records[0];
  // Converted from microseconds, 100 ms and 100 µm.
  EXPECT_EQ(c.at("pexu_config_sensor_minimum_passing_time_seconds"), sensor[1] / 1e6);
  EXPECT_EQ(c.at("pexu_config_sensor_maximum_passing_time_seconds"), sensor[2] / 10.0);
  EXPECT_EQ(c.at("pexu_config_sensor_minimum_size_meters"), sensor[3] / 1e4);
  EXPECT_EQ(c.at("pexu_config_sensor_detection_mode_code"), sensor[0]);
  EXPECT_EQ(c.at(std::string("pexu_config_sensor_detection_mode{mode=") +
                 DetectionModeName(sensor[0]) + "}"),
            1);
  const auto& channel_values = records[1];
  // Each channel record is six numbers: the channel id, then the five values below.
  ASSERT_EQ(channel_values.size() % 6, 0u);
  // Each value in its base unit, and the device unit's power of ten.
  const std::pair<const char*, double> value_units[] = {
      {"minimum_size_meters", 1e4},
      {"minimum_passing_time_seconds", 1e6},
      {"minimum_area_meter_seconds", 1e10},
      {"gap_suppression_time_seconds", 1e6},
      {"minimum_expected_passing_time_seconds", 1e4}};
  // i steps by whole records, so channel_values[i] is the channel id and i + 1 + k is its k-th
  // value.
  for (size_t i = 0; i < channel_values.size(); i += 6)
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(c.at(std::string("pexu_config_channel_") + value_units[k].first +
                     "{channel=" + std::to_string(channel_values[i]) + "}"),
                channel_values[i + 1 + k] / value_units[k].second);
  EXPECT_EQ(c.at("pexu_config_channels"), kSlots);  // the simulator's channels
  const auto& output_values = records[2];
  // The output record is the output count followed by kSlots pairs of id and quantity; only the
  // first count pairs are compared.
  EXPECT_EQ(c.at("pexu_config_outputs"), output_values[0]);
  ASSERT_EQ(output_values.size(), 1 + 2 * kSlots);
  for (size_t i = 1; i < 1 + 2 * output_values[0]; i += 2)
    EXPECT_EQ(c.at("pexu_config_output_quantity{output=" + std::to_string(output_values[i]) + "}"),
              output_values[i + 1]);
}

// A way a probe fails, and the time it may take (from the request to the
// reply).
struct FailureCase {
  // Names the case in failure messages.
  const char* cause;
  // False means no simulator is started, so the connection is refused; setup is then null and
  // never called.
  bool device_listens;
  // Changes a default SimOptions to produce this case's failure.
  std::function<void(sim::SimOptions&)> setup;
  std::string module;
  std::string step;
  // Both bounds apply to the HTTP round trip, and the minimum also applies to the reported probe
  // duration.
  double min_seconds;
  double max_seconds;
};

TEST_F(Exporter, FailuresAreProbeOutcomesWithinTheTimeLimit) {
  // A failure the device makes plain at once takes no time-out; one that
  // waits ends at the probe's deadline: here the "fast" module's second,
  // for which every read of the probe may wait.
  constexpr double kPrompt = 0.8;
  constexpr double kStalled = 3;
  // Case i probes TestAddress(10 + i). The first case starts no device, so address 10 stays empty.
  const FailureCase cases[] = {
      {"no device listens", false, nullptr, "default", "connect", 0, kPrompt},
      {"the device has another key", true, [](sim::SimOptions& o) { o.key_text = kOtherKey; },
       "default", "corrupt_reply", 0, kPrompt},
      {"the device speaks in clear", true, [](sim::SimOptions& o) { o.plain = true; }, "fast",
       "key_exchange", 0, kStalled},
      {"the device speaks another interface version", true,
       [](sim::SimOptions& o) {
         // The get_version reply is changed so that the device reports interface version 3, which
         // the check for this step reads back.
         o.faults.overrides = {{kGetVersion, 8, 3}};
       },
       "default", "interface_version", 0, kPrompt},
      {"the key reply never comes", true, [](sim::SimOptions& o) { o.faults.key_reply_bytes = 0; },
       "fast", "key_exchange", 0.9, kStalled},
      {"the device closes after the key request", true,
       [](sim::SimOptions& o) { o.faults.close_after_key_request = true; }, "default",
       "key_exchange", 0, kPrompt},
      {"the device falls silent after get_version", true,
       [](sim::SimOptions& o) { o.faults.silent_after_request = 2; }, "fast", "receive", 0.9,
       kStalled},
      {"the device closes instead of answering get_info", true,
       [](sim::SimOptions& o) { o.faults.close_after_request = 2; }, "default", "receive", 0,
       kPrompt},
      {"the status reply echoes another code", true,
       [](sim::SimOptions& o) { o.faults.echo[kGetStatus] = 9; }, "default", "corrupt_reply", 0,
       kPrompt},
      // Each reply within the second a receive may stall, but the whole
      // probe is slower than the module's one second.
      {"the device is slower than the timeout", true,
       [](sim::SimOptions& o) { o.latency_ms = 700; }, "fast", "receive", 0.9, kStalled},
  };
  std::vector<std::unique_ptr<sim::Simulator>> devices;
  // Skipped cases leave a gap, but each device is still started on 10 plus its case's index, so
  // addresses match cases.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].device_listens) continue;
    sim::SimOptions options;
    cases[i].setup(options);
    devices.push_back(StartDevice(int(10 + i), options));
  }
  // "default" keeps the built-in timeout; "fast" sets one second, which bounds the stalled cases.
  StartExporter(
      {"--config.file=" + WriteConfig(std::string("modules: {default: {}, fast: {timeout: 1s}}\n") +
                                      kLoopbackTargets)});
  // Counts the expected outcomes per module and step; probes_total labels a failed probe's outcome
  // with the step's name.
  std::map<std::string, int> failures;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const FailureCase& c = cases[i];
    const HttpReply reply =
        Get("/probe?target=" + TestAddress(int(10 + i)) + "&module=" + c.module);
    EXPECT_EQ(reply.status, 200) << c.cause;
    const Metrics m = ParseMetrics(reply.body);
    ExpectFailedStep(m, c.step, c.cause);
    EXPECT_GE(reply.seconds, c.min_seconds) << c.cause;
    EXPECT_LE(reply.seconds, c.max_seconds) << c.cause;
    EXPECT_GE(m.at("pexu_probe_duration_seconds"), c.min_seconds) << c.cause;
    // The probe's own duration is measured inside the request, so it cannot exceed the client's
    // round trip.
    EXPECT_LE(m.at("pexu_probe_duration_seconds"), reply.seconds) << c.cause;
    if (c.step == "interface_version") {
      EXPECT_EQ(m.at("pexu_interface_version"), 3);
    }
    ++failures["pexu_exporter_probes_total{module=" + c.module + ",outcome=" + c.step + "}"];
  }
  // After all cases, the exporter's counters must agree with the outcomes counted here, and its
  // histogram count per module with the number of probes sent.
  const Metrics own = ParseMetrics(Get("/metrics").body);
  for (const auto& f : failures) EXPECT_EQ(own.at(f.first), f.second) << f.first;
  std::map<std::string, int> per_module;
  for (const FailureCase& c : cases) ++per_module[c.module];
  for (const auto& m : per_module)
    EXPECT_EQ(own.at("pexu_exporter_probe_duration_seconds_count{module=" + m.first + "}"),
              m.second);
  // No device connection may stay open after the failed probes.
  EXPECT_EQ(own.at("pexu_exporter_open_connections"), 0);
}

TEST_F(Exporter, BadRequestsAreRefusedWithAReason) {
  StartSim();
  // The device and localhost are allowed; the refused targets are loopback
  // addresses too, so that a fault in the check reaches nothing outside.
  StartExporter({"--config.file=" +
                 WriteConfig("modules: {default: {}}\nallowed_targets: [" + address_ +
                             "/32, 127.0.0.1/32]\n")});
  // Twelve of these cases are 400 and two are 403, which the request_errors counters below must
  // match.
  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/probe", 400, "parameter \"target\" is missing or empty\n"},
      {"/probe?target=", 400, "parameter \"target\" is missing or empty\n"},
      {"/probe?module=default", 400, "parameter \"target\" is missing or empty\n"},
      {"/probe?target=" + address_ + "&target=" + address_, 400,
       "parameter \"target\" given more than once\n"},
      {"/probe?target=" + address_ + "&module=a&module=b", 400,
       "parameter \"module\" given more than once\n"},
      {"/probe?target=" + address_ + "&module=lab", 400, "unknown module \"lab\"\n"},
      {"/probe?target=" + address_ + "&module=%3Cb%3E", 400, "unknown module \"<b>\"\n"},
      {"/probe?target=%3A%3A1", 400, "target \"::1\" is an IPv6 address; only IPv4 is supported\n"},
      {"/probe?target=%5B%3A%3A1%5D%3A2000", 400,
       "target \"[::1]:2000\" is an IPv6 address; only IPv4 is supported\n"},
      {"/probe?target=a%20b", 400, "target \"a b\" is not HOST or HOST:PORT\n"},
      {"/probe?target=" + address_ + ":0", 400,
       "target \"" + address_ + ":0\" has no port from 1 to 65535 after its colon\n"},
      {"/probe?target=" + address_ + ":99999", 400,
       "target \"" + address_ + ":99999\" has no port from 1 to 65535 after its colon\n"},
      // Outside the allowed ranges: refused before any connection.
      {"/probe?target=127.255.255.254", 403,
       "target \"127.255.255.254\" is outside allowed_targets\n"},
      {"/probe?target=127.255.255.253:2000", 403,
       "target \"127.255.255.253:2000\" is outside allowed_targets\n"},
      {"/nothing", 404, "not found\n"},
      {"/-/reload", 405, "use POST to reload the config\n"},
  };
  // Error answers are plain text without the exposition version.
  for (const auto& c : cases) {
    const HttpReply reply = Get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.path;
  }
  // None of the refused requests opened a connection to the device.
  EXPECT_EQ(sim_->ConnectionCount(), 0u);
  const Metrics own = ParseMetrics(Get("/metrics").body);
  EXPECT_EQ(own.at("pexu_exporter_request_errors_total{code=400}"), 12);
  EXPECT_EQ(own.at("pexu_exporter_request_errors_total{code=403}"), 2);
  // A name in the allowed ranges and the "+" of a form for a blank.
  ExpectFailedStep(Probe("localhost:2000"), "connect", "localhost");
  // A "+" in the query is read as a space, so the module name gains a trailing blank.
  EXPECT_EQ(Get("/probe?target=" + address_ + "&module=default+").body,
            "unknown module \"default \"\n");
}

TEST_F(Exporter, ScrapeTimeoutHeaderShortensTheProbe) {
  sim::SimOptions options;
  options.latency_ms = 400;  // five replies: two seconds for a whole probe
  StartSim(options);
  StartExporter(
      {"--config.file=" +
       WriteConfig(std::string("modules: {default: {timeout: 10s}}\n") + kLoopbackTargets)});
  // 1.5 s of scrape time leave a second to the probe: the third reply is late.
  const HttpReply short_scrape =
      Get("/probe?target=" + address_, {"X-Prometheus-Scrape-Timeout-Seconds: 1.5"});
  // Replies come at 0.4, 0.8 and 1.2 s, and the probe's one second ends before the third, hence a
  // receive failure between 0.9 and 1.3 s.
  const Metrics m = ParseMetrics(short_scrape.body);
  ExpectFailedStep(m, "receive", "short scrape");
  EXPECT_GE(m.at("pexu_probe_duration_seconds"), 0.9);
  EXPECT_LE(m.at("pexu_probe_duration_seconds"), 1.3);
  EXPECT_LE(short_scrape.seconds, 3);
  // Without the header the module's ten seconds are enough.
  sim_.reset();
  StartSim(options);
  const Metrics whole = Probe(address_);
  ExpectFailedStep(whole, "", "no header");
  // Five replies of 400 ms take 2 s, so a full probe takes at least about 1.9 s.
  EXPECT_GE(whole.at("pexu_probe_duration_seconds"), 1.9);
}

TEST_F(Exporter, ReloadKeepsTheOldConfigWhenTheNewOneIsBad) {
  StartSim();
  const std::string config = WriteConfig(std::string("modules: {first: {}}\n") + kLoopbackTargets);
  StartExporter({"--config.file=" + config});
  // The modules' probe counters are there from the start, and a module's
  // from its reload, at 0 for every outcome.
  const Metrics at_start = ParseMetrics(Get("/metrics").body);
  // A module's counters exist at 0 for every outcome before any probe.
  EXPECT_EQ(at_start.at("pexu_exporter_probes_total{module=first,outcome=success}"), 0);
  EXPECT_EQ(at_start.at("pexu_exporter_probes_total{module=first,outcome=resolve}"), 0);
  EXPECT_EQ(at_start.count("pexu_exporter_probes_total{module=second,outcome=success}"), 0u);
  ExpectFailedStep(Probe(address_, "first"), "", "first");

  // An unknown query word makes the new config invalid; SIGHUP asks for a reload, whose failure
  // appears on stderr.
  WriteConfig(std::string("modules: {second: {queries: [get_nothing]}}\n") + kLoopbackTargets);
  kill(exporter_->pid(), SIGHUP);
  log_ += exporter_->ReadErrorUntil("config not reloaded", 10);
  // The log line is logfmt, so the quotes inside err are escaped with backslashes.
  EXPECT_NE(
      log_.find("level=error msg=\"config not reloaded, the old one stays\" err=\"" + config +
                ": line 1: modules.second.queries[0]: unknown query word \\\"get_nothing\\\"\""),
      std::string::npos)
      << log_;
  ExpectFailedStep(Probe(address_, "first"), "", "first after a bad reload");
  // The failed reload is shown as 0 while the old modules keep serving.
  EXPECT_EQ(ParseMetrics(Get("/metrics").body).at("pexu_exporter_config_last_reload_successful"),
            0);

  WriteConfig(std::string("modules: {second: {}}\n") + kLoopbackTargets);
  const HttpReply reloaded = Post("/-/reload");
  EXPECT_EQ(reloaded.status, 200);
  EXPECT_EQ(reloaded.body, "config reloaded\n");
  ExpectFailedStep(Probe(address_, "second"), "", "second");
  // After a good reload the old module is unknown, so its probe is a bad request.
  EXPECT_EQ(Get("/probe?target=" + address_ + "&module=first").status, 400);
  const Metrics reloaded_metrics = ParseMetrics(Get("/metrics").body);
  EXPECT_EQ(reloaded_metrics.at("pexu_exporter_config_last_reload_successful"), 1);
  EXPECT_EQ(reloaded_metrics.at("pexu_exporter_probes_total{module=second,outcome=success}"), 1);
  EXPECT_EQ(reloaded_metrics.at("pexu_exporter_probes_total{module=second,outcome=connect}"), 0);
  // The counters of the removed module remain, with its two earlier successes.
  EXPECT_EQ(reloaded_metrics.at("pexu_exporter_probes_total{module=first,outcome=success}"), 2);

  WriteConfig("modules: [\n");
  const HttpReply refused = Post("/-/reload");
  EXPECT_EQ(refused.status, 500);
  // The answer is a fixed line: what is wrong, and where, goes to the log.
  EXPECT_EQ(refused.body, "config not reloaded, the old one stays; see the log\n");
  log_ += exporter_->ReadErrorUntil("end of sequence flow not found", 10);
  EXPECT_NE(log_.find(config + ": line 2: end of sequence flow not found"), std::string::npos)
      << log_;
  ExpectFailedStep(Probe(address_, "second"), "", "second after a bad reload");
}

TEST_F(Exporter, TheKeyNeverLeaves) {
  sim::SimOptions options;
  options.key_text = kOtherKey;
  StartSim(options);
  // "default" holds the device's key inline; "builtin" sets only plain: false and so keeps the
  // build's default key.
  const std::string config = WriteConfig(std::string("modules:\n  default: {key: \"") + kOtherKey +
                                         "\"}\n  builtin: {plain: false}\n" + kLoopbackTargets);
  StartExporter({"--config.file=" + config, "--log.level=debug"});
  std::string seen;
  // Everything the exporter sends back is gathered in seen: probe answers, an unknown module's
  // error, the landing page and /metrics.
  seen += Get("/probe?target=" + address_).body;
  seen += Get("/probe?target=" + address_ + "&module=builtin").body;
  seen += Get("/probe?target=" + address_ + "&module=nope").body;
  seen += Get("/").body + Get("/metrics").body;
  // A bad key in a reloaded config is named, never shown.
  WriteConfig(std::string("modules: {default: {key: \"") + kOtherKey + "x\"}}\n" +
              kLoopbackTargets);
  seen += Post("/-/reload").body;
  // The key must not appear on the process's command line either.
  seen += CommandLineOf(exporter_->pid());
  const ProcessResult stopped = StopExporter();
  EXPECT_EQ(stopped.status, 0);
  // The debug log level is on, so probe details were logged and still hold no key.
  EXPECT_NE(log_.find("level=debug msg=\"probe done\""), std::string::npos) << log_;
  EXPECT_NE(log_.find("invalid key format"), std::string::npos) << log_;
  // Both the configured key and the build's default must be absent from answers and logs.
  for (const std::string& key : {std::string(kOtherKey), std::string(DefaultKeyText())}) {
    EXPECT_EQ(seen.find(key), std::string::npos) << seen;
    EXPECT_EQ(log_.find(key), std::string::npos) << log_;
  }
}

TEST_F(Exporter, DescriptorsReturnAfterManyProbes) {
  StartSim();
  sim::SimOptions closing;
  // The third request closes the connection, so each probe of this device fails at receive.
  closing.faults.close_after_request = 3;
  auto closing_device = StartDevice(10, closing);
  StartExporter();
  // A first probe before counting, so descriptors opened lazily on the first probe are part of the
  // start count.
  Probe(address_);
  const int start = OpenDescriptors(exporter_->pid());
  ASSERT_GT(start, 0);
  // Sixty rounds of a success, a receive failure, a connect failure and a refused request.
  for (int i = 0; i < 60; ++i) {
    ExpectFailedStep(Probe(address_), "", "working device");
    ExpectFailedStep(Probe(TestAddress(10)), "receive", "closing device");
    ExpectFailedStep(Probe(TestAddress(11)), "connect", "no device");
    EXPECT_EQ(Get("/probe?target=::1").status, 400);
  }
  // The count at the start may still hold the first request's connection,
  // which the client closes after its reply: no more than then, and not one
  // per probe.
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors(exporter_->pid()) <= start; }, 5))
      << OpenDescriptors(exporter_->pid()) << " open, " << start << " at the start";
  const Metrics own = ParseMetrics(Get("/metrics").body);
  EXPECT_EQ(own.at("pexu_exporter_open_connections"), 0);
  // The only request in flight is this /metrics request itself.
  EXPECT_EQ(own.at("pexu_exporter_http_requests_in_flight"), 1);  // this one
  // 61 counts the warm-up probe and the sixty in the loop.
  EXPECT_EQ(own.at("pexu_exporter_probes_total{module=default,outcome=success}"), 61);
  EXPECT_EQ(own.at("pexu_exporter_probes_total{module=default,outcome=receive}"), 60);
  EXPECT_EQ(own.at("pexu_exporter_probes_total{module=default,outcome=connect}"), 60);
}

TEST_F(Exporter, HostileRepliesGiveNoMoreSeriesThanSlots) {
  sim::SimOptions options;
  // Counts in the replies are random too, so the check below shows that series stay bounded by
  // slots and fixed sets.
  options.faults.hostile = true;  // random bodies, counts included
  StartSim(options);
  StartExporter({"--config.file=" +
                 WriteConfig("modules:\n  all:\n    queries: [get_info, get_config_sensor,\n"
                             "      get_config_channels, get_config_outputs, get_status, "
                             "get_timer]\n" +
                             kLoopbackTargets)});
  for (int i = 0; i < 30; ++i) {
    const Metrics m = Probe(address_, "all");
    ExpectFailedStep(m, "", "hostile device");
    std::map<std::string, size_t> series;
    // The family is the key up to its first "{", so all label sets of one metric are counted
    // together.
    for (const auto& sample : m) ++series[sample.first.substr(0, sample.first.find('{'))];
    for (const auto& family : series) {
      // Upper bounds per family: nine steps as in ExpectFailedStep, plus the sizes of the fixed
      // label sets named here. Any family not listed may have one series.
      const std::map<std::string, size_t> most = {
          {"pexu_channel_objects_total", kSlots},  {"pexu_output_objects_total", kSlots},
          {"pexu_config_output_quantity", kSlots}, {"pexu_device_output_info", kSlots},
          {"pexu_probe_failed_step", 9},           {"pexu_latest_error", 4},
          {"pexu_probe_step_duration_seconds", 12},  // the steps a probe times at most
          {"pexu_config_sensor_detection_mode", 5}};
      // Every per-channel config family is bounded by kSlots.
      const bool per_channel = family.first.rfind("pexu_config_channel_", 0) == 0;
      const auto limit = most.find(family.first);
      EXPECT_LE(family.second, per_channel           ? kSlots
                               : limit != most.end() ? limit->second
                                                     : 1)
          << family.first;
    }
  }
}

TEST_F(Exporter, ConcurrentProbesOfAFleet) {
  constexpr int kDevices = 6;
  sim::SimOptions options;
  // One simulator serves kDevices consecutive addresses from .10, and the check expects device d
  // to report serial 9000 + d.
  options.listen = TestSubnet() + "10";
  options.devices = kDevices;
  options.profile.serial_number = 9000;
  sim_ = std::make_unique<sim::Simulator>(options);
  std::string error;
  ASSERT_TRUE(sim_->Start(&error)) << error;
  // Eight server threads, more than the six scrapers, so none of the scrapers has to wait for a
  // thread.
  StartExporter({"--web.threads=8"});
  std::vector<std::thread> scrapers;
  std::vector<int> successes(kDevices);
  for (int d = 0; d < kDevices; ++d) {
    // Each thread writes only its own successes[d], so the vector needs no lock.
    scrapers.emplace_back([&, d] {
      for (int i = 0; i < 10; ++i) {
        const Metrics m =
            ParseMetrics(HttpRequest(web_address_, kWebPort, "GET",
                                     "/probe?target=" + TestSubnet() + std::to_string(10 + d))
                             .body);
        // The count is tested first, so at() is reached only when the device's serial is present;
        // each success adds 1.
        successes[d] +=
            m.count("pexu_device_info{serial_number=" + std::to_string(9000 + d) + "}") &&
            m.at("pexu_probe_success") == 1;
      }
    });
  }
  for (std::thread& t : scrapers) t.join();
  for (int d = 0; d < kDevices; ++d) EXPECT_EQ(successes[d], 10) << "device " << d;
}

// A probe asked for `after` seconds after the others of its group.
struct TimedProbe {
  // The delay in seconds before this probe's request is sent.
  double after;
  std::string query;                 // the /probe query string
  std::vector<std::string> headers;  // e.g. a scrape timeout
};

// The metrics of a probe answer without its duration, which is each
// request's own.
Metrics WithoutDuration(Metrics m) {
  // The metrics are taken by value, so the caller's map keeps its duration.
  m.erase("pexu_probe_duration_seconds");
  return m;
}

TEST_F(Exporter, OneSessionPerDeviceSharedByIdenticalProbes) {
  // Replies of 300 ms (the key, get_version, then the module's queries): a
  // default probe holds the device 1.5 s, a status probe 0.9 s.
  sim::SimOptions options;
  options.latency_ms = 300;
  StartSim(options);
  StartExporter({"--config.file=" +
                 WriteConfig(std::string("modules:\n"
                                         "  default: {timeout: 10s}\n"
                                         "  status: {timeout: 10s, queries: [get_status]}\n"
                                         "  hurried: {timeout: 1s, queries: [get_status]}\n") +
                             kLoopbackTargets)});
  // Runs a group of probes at once; their replies, in the group's order.
  auto at_once = [this](const std::vector<TimedProbe>& probes) {
    std::vector<HttpReply> replies(probes.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < probes.size(); ++i) {
      clients.emplace_back([&, i] {
        std::this_thread::sleep_for(std::chrono::duration<double>(probes[i].after));
        replies[i] = Get("/probe?" + probes[i].query, probes[i].headers);
      });
    }
    for (std::thread& t : clients) t.join();
    return replies;
  };
  const std::string target = "target=" + address_;
  auto own = [this] { return ParseMetrics(Get("/metrics").body); };

  // Two identical probes (an HA pair's): one session, the same values.
  size_t sessions = sim_->ConnectionCount();
  auto replies = at_once({{0, target, {}}, {0.3, target, {}}});
  Metrics first = ParseMetrics(replies[0].body), second = ParseMetrics(replies[1].body);
  ExpectFailedStep(first, "", "first of a pair");
  EXPECT_EQ(WithoutDuration(first), WithoutDuration(second));
  EXPECT_EQ(sim_->ConnectionCount(), sessions + 1);
  Metrics counts = own();
  EXPECT_EQ(counts.at("pexu_exporter_probes_joined_total{module=default}"), 1);
  EXPECT_EQ(counts.at("pexu_exporter_probes_waited_total{module=default}"), 0);

  // A joiner whose own deadline passes first fails alone; the session goes
  // on for the probe that still waits.
  sessions = sim_->ConnectionCount();
  // The joiner's short scrape timeout ends its wait before the session does, so it fails at
  // receive within 1.2 s while the first still succeeds on the same connection.
  replies = at_once({{0, target, {}},
                     {0.2, target, {"X-Prometheus-Scrape-Timeout-Seconds: 1.2"}}});
  ExpectFailedStep(ParseMetrics(replies[0].body), "", "the pair's patient probe");
  const Metrics hurried_joiner = ParseMetrics(replies[1].body);
  ExpectFailedStep(hurried_joiner, "receive", "the pair's hurried probe");
  EXPECT_LE(hurried_joiner.at("pexu_probe_duration_seconds"), 1.2);
  EXPECT_EQ(sim_->ConnectionCount(), sessions + 1);

  // Different modules take turns: the second waits, its wait in its
  // duration, and succeeds.
  sessions = sim_->ConnectionCount();
  // "status" comes at 0.3 s and waits until default's session ends at about 1.5 s, then needs 0.9
  // s of its own. Hence a duration of at least 2.0 s, two connections, and at least a second
  // counted as waiting.
  replies = at_once({{0, target, {}}, {0.3, target + "&module=status", {}}});
  ExpectFailedStep(ParseMetrics(replies[0].body), "", "default before status");
  const Metrics status = ParseMetrics(replies[1].body);
  ExpectFailedStep(status, "", "status after default");
  EXPECT_GE(status.at("pexu_probe_duration_seconds"), 1.2 + 0.8);
  EXPECT_EQ(sim_->ConnectionCount(), sessions + 2);
  counts = own();
  EXPECT_EQ(counts.at("pexu_exporter_probes_waited_total{module=status}"), 1);
  EXPECT_GE(counts.at("pexu_exporter_device_wait_seconds_total{module=status}"), 1.0);
  EXPECT_EQ(counts.at("pexu_exporter_probes_joined_total{module=status}"), 0);

  // A probe that gets no turn within its second fails at device_busy,
  // without a connection.
  sessions = sim_->ConnectionCount();
  // "hurried" comes at 0.2 s with a one-second timeout, which ends at 1.2 s, before default frees
  // the device at 1.5 s. It fails at device_busy without opening a connection.
  replies = at_once({{0, target, {}}, {0.2, target + "&module=hurried", {}}});
  ExpectFailedStep(ParseMetrics(replies[0].body), "", "default before hurried");
  const Metrics busy = ParseMetrics(replies[1].body);
  ExpectFailedStep(busy, "device_busy", "hurried behind default");
  EXPECT_GE(busy.at("pexu_probe_duration_seconds"), 0.9);
  EXPECT_LE(busy.at("pexu_probe_duration_seconds"), 1.5);
  EXPECT_EQ(sim_->ConnectionCount(), sessions + 1);
  counts = own();
  EXPECT_EQ(counts.at("pexu_exporter_probes_total{module=hurried,outcome=device_busy}"), 1);
  EXPECT_EQ(counts.at("pexu_exporter_probes_waited_total{module=hurried}"), 1);
  EXPECT_EQ(counts.at("pexu_exporter_open_connections"), 0);
  EXPECT_EQ(sim_->WaitedCount(), 0u);  // never two connections to the device at once
}

TEST_F(Exporter, ALargerSessionLimitLetsModulesProbeTogether) {
  sim::SimOptions options;
  options.latency_ms = 300;
  options.devices = 1;
  StartSim(options);
  // max_sessions 2 lets a module open a second session to the device while another is in progress.
  StartExporter({"--config.file=" +
                 WriteConfig(std::string("modules:\n"
                                         "  a: {timeout: 10s, queries: [get_status], max_sessions: 2}\n"
                                         "  b: {timeout: 10s, queries: [get_info], max_sessions: 2}\n") +
                             kLoopbackTargets)});
  // The simulated unit serves one connection after another: the second
  // session waits in the device's own queue, not the exporter's.
  std::vector<HttpReply> replies(2);
  std::thread a([&] { replies[0] = Get("/probe?target=" + address_ + "&module=a"); });
  // The 200 ms gap makes a connect first, so b's connection is the one the simulator holds in its
  // queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread b([&] { replies[1] = Get("/probe?target=" + address_ + "&module=b"); });
  a.join();
  b.join();
  ExpectFailedStep(ParseMetrics(replies[0].body), "", "a");
  ExpectFailedStep(ParseMetrics(replies[1].body), "", "b");
  const Metrics own = ParseMetrics(Get("/metrics").body);
  // b never waited in the exporter, while the simulator counts one connection waiting behind the
  // other.
  EXPECT_EQ(own.at("pexu_exporter_probes_waited_total{module=b}"), 0);
  EXPECT_EQ(sim_->ConnectionCount(), 2u);
  EXPECT_EQ(sim_->WaitedCount(), 1u);
}

TEST_F(Exporter, LandingPageHealthAndOwnMetrics) {
  StartExporter();
  const HttpReply root = Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "text/html; charset=utf-8");
  // The form posts to the relative path probe, and the link points to metrics.
  EXPECT_NE(root.body.find("<form action=\"probe\""), std::string::npos);
  EXPECT_NE(root.body.find("href=\"metrics\""), std::string::npos);
  const HttpReply healthy = Get("/-/healthy");
  EXPECT_EQ(healthy.status, 200);
  EXPECT_EQ(healthy.body, "Healthy\n");
  const HttpReply metrics = Get("/metrics");
  EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
  const Metrics own = ParseMetrics(metrics.body);
  EXPECT_EQ(own.at("pexu_exporter_build_info{version=2.1.0}"), 1);
  EXPECT_EQ(own.at("pexu_exporter_config_last_reload_successful"), 1);
  EXPECT_EQ(own.at("pexu_exporter_open_connections"), 0);
  EXPECT_GT(own.at("process_resident_memory_bytes"), 0);
  EXPECT_GT(own.at("process_virtual_memory_bytes"), 0);
  EXPECT_GT(own.at("process_open_fds"), 2);
  EXPECT_GT(own.at("process_max_fds"), 0);
  EXPECT_GE(own.at("process_cpu_seconds_total"), 0);
  // The start time must be within a minute of the wall clock in seconds since the epoch.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(own.at("process_start_time_seconds"), now, 60);
}

// Every answer, whatever its path or status, tells browsers to take it for
// its Content-Type alone; a web config that names the header itself gives
// it once.
TEST_F(Exporter, EveryAnswerTellsBrowsersNotToSniff) {
  StartSim();
  const std::string headers_only = WriteFile(
      "web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  const std::string naming_it = WriteFile(
      "web-nosniff.yml", "http_server_config:\n  headers:\n    X-Content-Type-Options: nosniff\n");
  // No web config, one with an unrelated header, and one that names nosniff itself; each case must
  // give exactly one such header.
  for (const std::string& web_config : {std::string(), headers_only, naming_it}) {
    // Each round starts its own exporter and stops it at the end, so the next can bind the same
    // port.
    StartExporter(web_config.empty() ? Args{} : Args{"--web.config.file=" + web_config});
    const std::vector<std::string> paths = {
        "/", "/metrics", "/-/healthy", "/probe?target=" + address_,
        "/probe?target=" + address_ + "&debug=true", "/logs?target=" + address_,
        "/logs?target=nothing", "/probe", "/probe?target=" + address_ + "&module=nothing",
        "/nothing", "/-/reload"};
    for (const std::string& path : paths) {
      const HttpReply reply = Get(path);
      // A status of 0 would mean no answer came back at all.
      EXPECT_NE(reply.status, 0) << path;
      // Searching with the CRLFs around it matches a whole header line, not a value that contains
      // the text.
      const size_t first = reply.head.find("\r\nX-Content-Type-Options: nosniff\r\n");
      EXPECT_NE(first, std::string::npos) << web_config << " " << path << ":\n" << reply.head;
      // A second occurrence is searched past the first, so a header sent twice fails.
      EXPECT_EQ(reply.head.find("X-Content-Type-Options", first + 3), std::string::npos)
          << web_config << " " << path << ":\n" << reply.head;
    }
    EXPECT_NE(Post("/-/reload").head.find("\r\nX-Content-Type-Options: nosniff\r\n"),
              std::string::npos);
    StopExporter();
  }
}

TEST_F(Exporter, StopsCleanlyOnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    StartExporter();
    const ProcessResult r = StopExporter(signal_number);
    EXPECT_EQ(r.status, 0) << signal_number;
    // log_ accumulates across both rounds; the signal number in the line tells the two stops
    // apart.
    EXPECT_NE(log_.find("level=info msg=stopping signal=" + std::to_string(signal_number)),
              std::string::npos)
        << log_;
  }
}

TEST_F(Exporter, KeyTextsAreMaskedInErrorsLogAndAnswers) {
  // A key text given where a file name belongs.
  const std::string misplaced =
      "modules: {default: {key_file: 4242-1717-9090-0001}}\n" + kLoopbackTargets;
  const ProcessResult start =
      RunProcess(ExporterCommand({"--config.file=" + WriteConfig(misplaced)}));
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err,
            "pexu-exporter: " + folder_ +
                "/exporter.yml: line 1: modules.default.key_file: cannot read key file " + folder_ +
                "/****-****-****-****: No such file or directory\n");
  // A file that is not a key file is not said to hold one.
  const ProcessResult passwd = RunProcess(ExporterCommand(
      {"--config.file=" +
       WriteConfig("modules: {default: {key_file: /etc/passwd}}\n" + kLoopbackTargets)}));
  EXPECT_EQ(passwd.status, 1);
  EXPECT_NE(passwd.err.find("key file /etc/passwd is readable by others (mode 0644; chmod 0600 "
                            "or 0640)"),
            std::string::npos)
      << passwd.err;
  EXPECT_EQ(passwd.err.find("holds a key"), std::string::npos) << passwd.err;
  // The same on a reload, by SIGHUP and by POST.
  WriteFile("device.key", std::string(kOtherKey) + "\n");
  StartExporter({"--config.file=" +
                 WriteConfig("modules: {default: {key_file: device.key}}\n" + kLoopbackTargets)});
  // The same misplaced key is loaded by SIGHUP and then by POST; both reloads fail and leave their
  // messages in the log.
  WriteConfig(misplaced);
  kill(exporter_->pid(), SIGHUP);
  log_ += exporter_->ReadErrorUntil("config not reloaded", 20);
  const HttpReply answer = Post("/-/reload");
  EXPECT_EQ(answer.status, 500);
  StopExporter();
  // StopExporter has collected the rest of stderr, so the masked path is found in log_.
  EXPECT_NE(log_.find("/****-****-****-****: No such file or directory"), std::string::npos)
      << log_;
  // The answer is a fixed line; what went wrong is in the log alone.
  EXPECT_EQ(answer.body, "config not reloaded, the old one stays; see the log\n");
  // Neither the misplaced key text nor the configured key may appear in any output.
  for (const std::string& seen : {start.err, log_, answer.body}) {
    EXPECT_EQ(seen.find("4242-1717-9090-0001"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kOtherKey), std::string::npos) << seen;
  }
}

TEST_F(Exporter, LogLinesAreStampedAndTheDefaultKeyIsWarnedOf) {
  // The warning is followed by the module's name and a newline, so a match finds exactly one
  // module.
  const std::string warning =
      "level=warn msg=\"module uses the build's default key; give it the devices' own key "
      "(key_file)\" module=";
  // Without a config, and with a module that has no key of its own.
  StartExporter();
  StopExporter();
  EXPECT_NE(log_.find(warning + "default\n"), std::string::npos) << log_;
  log_.clear();
  WriteFile("device.key", std::string(kOtherKey) + "\n");
  // Only "builtin" lacks a key of its own: "own" names a key file, and "lab" is plain.
  StartExporter(
      {"--config.file=" + WriteConfig("modules: {builtin: {}, own: {key_file: device.key}, "
                                      "lab: {plain: true}}\n" +
                                      kLoopbackTargets)});
  StopExporter();
  EXPECT_NE(log_.find(warning + "builtin\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find(warning + "own\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find(warning + "lab\n"), std::string::npos) << log_;
  // Every line starts with its time: UTC, RFC 3339, milliseconds.
  const std::string form = "ts=dddd-dd-ddTdd:dd:dd.dddZ level=";
  std::istringstream lines(log_);
  int count = 0;
  // count is raised per line, so the loop ends with the number of log lines of both runs.
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_GE(line.size(), form.size()) << line;
    for (size_t i = 0; i < form.size(); ++i)
      EXPECT_TRUE(form[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0
                                 : line[i] == form[i])
          << line;
  }
  EXPECT_GE(count, 3);
}

TEST_F(Exporter, SafeDefaultsForTargetsAndPorts) {
  // A module with a key and no allowed_targets: refused at start.
  const ProcessResult open_ended =
      RunProcess(ExporterCommand({"--config.file=" + WriteConfig("modules: {default: {}}\n")}));
  EXPECT_EQ(open_ended.status, 1);
  EXPECT_EQ(open_ended.err,
            "pexu-exporter: " + folder_ +
                "/exporter.yml: line 1: top level: no allowed_targets, which module \"default\" "
                "needs as it holds a key: name the devices' address ranges, e.g. "
                "allowed_targets: [127.0.0.0/8]\n");
  // Without a config, targets outside loopback are refused; 0.0.0.0 would
  // reach this host only, were the check to fail.
  StartSim();
  StartExporter();
  ExpectFailedStep(Probe(address_), "", "loopback");
  size_t connections = sim_->ConnectionCount();
  HttpReply reply = Get("/probe?target=0.0.0.0");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "target \"0.0.0.0\" is outside allowed_targets\n");
  // A port other than the device's only when the module names it.
  reply = Get("/probe?target=" + address_ + ":2001");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "target \"" + address_ + ":2001\" has a port outside the module's ports\n");
  // Neither refused request opened a connection to the simulator.
  EXPECT_EQ(sim_->ConnectionCount(), connections);
  StopExporter();
  // "ports" lists 2001 and 2000. Nothing listens on 2001, so its probe fails at connect, while
  // 2002, or 2001 with the default module, is refused with 403.
  StartExporter(
      {"--config.file=" + WriteConfig("modules:\n  default: {}\n  ports: {ports: [2001, 2000]}\n" +
                                      kLoopbackTargets)});
  ExpectFailedStep(Probe(address_ + ":2000", "ports"), "", "ports 2000");
  ExpectFailedStep(Probe(address_ + ":2001", "ports"), "connect", "ports 2001");
  connections = sim_->ConnectionCount();
  EXPECT_EQ(Get("/probe?target=" + address_ + ":2002&module=ports").status, 403);
  EXPECT_EQ(Get("/probe?target=" + address_ + ":2001").status, 403);
  EXPECT_EQ(sim_->ConnectionCount(), connections);
}

TEST_F(Exporter, OpenFileLimitRaisedToTheHardLimit) {
  rlimit mine;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  // The test needs a hard limit above 256 so that lowering the soft limit to 256 makes a
  // difference.
  if (mine.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  // The exporter starts with a soft limit far below the hard one.
  rlimit lowered = mine;
  lowered.rlim_cur = 256;
  // The child inherits this lowered soft limit when it starts.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  StartExporter();
  // The test's own limit is restored once the child runs; the child keeps the limits it inherited.
  setrlimit(RLIMIT_NOFILE, &mine);
  const auto limits = OpenFileLimits(exporter_->pid());
  // The exporter raised its soft limit to its hard one, so both /proc words match.
  EXPECT_EQ(limits.first, limits.second);
  EXPECT_EQ(limits.second, std::to_string(mine.rlim_max));
  EXPECT_EQ(ParseMetrics(Get("/metrics").body).at("process_max_fds"), double(mine.rlim_max));
}

TEST_F(Exporter, ConfigCheckReadsAsTheServiceUser) {
  if (geteuid() != 0) GTEST_SKIP() << "trying the files as another user needs root";
  // Files the user nobody could read, but for the key's mode.
  chmod(folder_.c_str(), 0755);
  // Owned by root with mode 0600, the key cannot be read by nobody.
  const std::string key = WriteFile("device.key", std::string(kOtherKey) + "\n", 0600);
  const std::string config = WriteFile(
      "exporter.yml", "modules: {default: {key_file: device.key}}\n" + kLoopbackTargets, 0644);
  const Args check = {"--config.check", "--config.file=" + config, "--config.check-user=nobody"};
  ProcessResult r = RunProcess(ExporterCommand(check));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pexu-exporter: as user nobody: " + config +
                       ": line 1: modules.default.key_file: cannot read key file " + key +
                       ": Permission denied\n");
  // Readable by the user's group: the one line of success.
  const gid_t nogroup = 65534;
  ASSERT_EQ(chown(key.c_str(), 0, nogroup), 0);
  // 0640 is an accepted key mode, and the group set above lets nobody read it.
  chmod(key.c_str(), 0640);
  r = RunProcess(ExporterCommand(check));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "config " + config + " is fine: 1 module(s)\n");
  r = RunProcess(ExporterCommand({"--config.check", "--config.check-user=nosuchuser"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pexu-exporter: --config.check-user: no user \"nosuchuser\"\n");
  // Back to the mode mkdtemp gives.
  chmod(folder_.c_str(), 0700);
}

// The web config's files too: root reads a file of mode 0600 that the
// service's user then cannot, at its next start.
TEST_F(Exporter, ConfigCheckReadsTheWebConfigAsTheServiceUser) {
  if (geteuid() != 0) GTEST_SKIP() << "trying the files as another user needs root";
  chmod(folder_.c_str(), 0755);
  const std::string config =
      WriteFile("exporter.yml", "modules: {default: {}}\n" + kLoopbackTargets, 0644);
  // The web config's mode 0600 keeps it from nobody, so the check must fail on this file and name
  // it.
  const std::string web = WriteFile(
      "web.yml",
      "basic_auth_users:\n  prometheus: $2y$04$ksyG.RLBSX49mNMUL7cj2OxLqDebCHjGyScsA4u3.ydPQ.lPD4qoe\n",
      0600);
  const Args check = {"--config.check", "--config.file=" + config, "--web.config.file=" + web,
                      "--config.check-user=nobody"};
  ProcessResult r = RunProcess(ExporterCommand(check));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The error starts by naming the user the files were tried as.
  EXPECT_EQ(r.err.rfind("pexu-exporter: as user nobody: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(web), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  // Readable by the user's group: the one line of success.
  const gid_t nogroup = 65534;
  ASSERT_EQ(chown(web.c_str(), 0, nogroup), 0);
  chmod(web.c_str(), 0640);
  r = RunProcess(ExporterCommand(check));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "config " + config + " is fine: 1 module(s)\n");
  chmod(folder_.c_str(), 0700);
}

// A FIFO in the config's place is refused at once, never waited on: at
// start the one line and status 1; on a reload, 500 and the config in use
// serves on. (A load that hangs is abandoned at the reload's bound: see
// the reloader's own tests.)
TEST_F(Exporter, AFifoInTheConfigsPlaceIsRefusedAtOnce) {
  sim::SimOptions plain;
  plain.plain = true;
  StartSim(plain);
  const std::string fifo = folder_ + "/fifo.yml";
  // The FIFO's path is recorded so that TearDown unlinks it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  const ProcessResult refused = RunProcess(ExporterCommand({"--config.file=" + fifo}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pexu-exporter: config file " + fifo +
                             " is not a regular file\n");
  const std::string config = WriteConfig("modules: {first: {plain: true}}\n");
  StartExporter({"--config.file=" + config});
  ExpectFailedStep(Probe(address_, "first"), "", "first");
  // The FIFO replaces the config at the path the exporter reads, so the reload meets a FIFO.
  ASSERT_EQ(rename(fifo.c_str(), config.c_str()), 0);
  const HttpReply reload = Post("/-/reload");
  EXPECT_EQ(reload.status, 500);
  // The refusal must come within 5 s rather than after a wait for a writer.
  EXPECT_LE(reload.seconds, 5);
  ExpectFailedStep(Probe(address_, "first"), "", "first after the refused reload");
  // Removes the FIFO from the config's path so a regular file can be written there for the next
  // reload.
  unlink(config.c_str());
  WriteConfig("modules: {second: {plain: true}}\n");
  EXPECT_EQ(Post("/-/reload").status, 200);
  ExpectFailedStep(Probe(address_, "second"), "", "second");
}

// Every form a key takes that must never be shown: its text, its 16 bytes
// in hex either case, and its four words in hex and decimal.
std::vector<std::string> KeyForms(const XteaKey& key) {
  // For each of key.k's four words: eight hex digits in lower and upper case, plus the decimal
  // form. The bytes of all words, low byte first, also form two 32-digit strings. For a word
  // 0x01020304 that gives "01020304", "16909060" and the bytes "04030201".
  std::vector<std::string> forms;
  std::string lower, upper;
  for (uint32_t word : key.k) {
    // 16 characters hold the eight hex digits and the terminating NUL.
    char text[16];
    for (int byte = 0; byte < 4; ++byte) {  // the little-endian bytes of the messages
      std::snprintf(text, sizeof text, "%02x", (word >> (8 * byte)) & 0xff);
      lower += text;
      std::snprintf(text, sizeof text, "%02X", (word >> (8 * byte)) & 0xff);
      upper += text;
    }
    std::snprintf(text, sizeof text, "%08x", word);
    forms.push_back(text);
    std::snprintf(text, sizeof text, "%08X", word);
    forms.push_back(text);
    forms.push_back(std::to_string(word));
  }
  forms.push_back(lower);
  forms.push_back(upper);
  return forms;
}

struct DebugCase {
  std::string cause;
  // An empty step means the probe succeeds; reason must then match anywhere, which "" always does.
  std::function<void(sim::SimOptions&)> setup;  // null: no device listens
  std::string module;
  std::string step;
  std::string reason;  // in the account's last line
};

// Every device defaults to kOtherKey, the modules' key, so only cases that change it fail on the
// key.
TEST_F(Exporter, DebugTellsEachFailureAndNeverAKey) {
  const DebugCase cases[] = {
      {"no device listens", nullptr, "default", "connect", "the connection was refused"},
      {"the device has another key", [](sim::SimOptions& o) { o.key_text = DefaultKeyText(); },
       "default",
       "corrupt_reply",
       "the get_version reply did not decipher to the command's echo: a wrong key, or a corrupt "
       "reply"},
      {"the device speaks in clear", [](sim::SimOptions& o) { o.plain = true; }, "fast",
       "key_exchange", " more bytes of the key reply"},
      {"another interface version",
       [](sim::SimOptions& o) { o.faults.overrides = {{kGetVersion, 8, 3}}; }, "default",
       "interface_version", "the device speaks interface version 3, not 2"},
      {"the key reply never comes", [](sim::SimOptions& o) { o.faults.key_reply_bytes = 0; },
       "fast", "key_exchange", "timed out after 1000 ms waiting for 24 more bytes of the key reply"},
      {"the device closes after the key request",
       [](sim::SimOptions& o) { o.faults.close_after_key_request = true; }, "default",
       "key_exchange", "the device closed the connection while waiting for 24 more bytes of the key reply"},
      {"silent after get_version", [](sim::SimOptions& o) { o.faults.silent_after_request = 2; },
       "fast", "receive", "timed out after 1000 ms waiting for "},
      {"closes instead of answering get_info",
       [](sim::SimOptions& o) { o.faults.close_after_request = 2; }, "default", "receive",
       "the device closed the connection while waiting for "},
      {"the status reply echoes another code",
       [](sim::SimOptions& o) { o.faults.echo[kGetStatus] = 9; }, "default", "corrupt_reply",
       "the get_status reply did not decipher to the command's echo"},
      {"slower than the timeout", [](sim::SimOptions& o) { o.latency_ms = 700; }, "fast",
       "receive", "timed out after 1000 ms waiting for "},
      {"a device that works", [](sim::SimOptions&) {}, "default", "", ""},
  };
  // Sized to the cases, so devices[i] belongs to case i and is null where no device listens.
  std::vector<std::unique_ptr<sim::Simulator>> devices(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].setup) continue;
    sim::SimOptions options;
    options.key_text = kOtherKey;
    cases[i].setup(options);
    devices[i] = StartDevice(int(10 + i), options);
  }
  StartExporter({"--config.file=" +
                 WriteConfig(std::string("modules: {default: {key: \"") + kOtherKey +
                             "\"}, fast: {key: \"" + kOtherKey + "\", timeout: 1s}}\n" +
                             kLoopbackTargets)});
  // All forms of the modules' key, and its text, are searched for in every answer.
  std::vector<std::string> forms = KeyForms(DeviceKeyFromText(kOtherKey));
  forms.push_back(kOtherKey);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DebugCase& c = cases[i];
    const HttpReply reply =
        Get("/probe?debug=true&target=" + TestAddress(int(10 + i)) + "&module=" + c.module);
    EXPECT_EQ(reply.status, 200) << c.cause;
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.cause;
    const std::string& text = reply.body;
    // The account opens with the target, the module, the queries and the timeout: 1000 ms for
    // "fast" and 5000 for the default.
    EXPECT_EQ(text.rfind("Logs for the probe:\nprobe of target \"" + TestAddress(int(10 + i)) +
                             "\" with module \"" + c.module + "\" (queries: get_info get_status get_timer; " +
                             "timeout " + (c.module == "fast" ? "1000" : "5000") + " ms)",
                         0),
              0u)
        << c.cause << "\n" << text;
    // Splits the answer into the account before this line and the exposition after it.
    const std::string metrics_head = "\nMetrics that would have been returned:\n";
    const size_t metrics = text.find(metrics_head);
    ASSERT_NE(metrics, std::string::npos) << c.cause << "\n" << text;
    ExpectFailedStep(ParseMetrics(text.substr(metrics + metrics_head.size())), c.step, c.cause);
    const std::string account = text.substr(0, metrics);
    const std::string end = c.step.empty()
                                ? "  probe succeeded in "
                                : "  probe failed at step " + c.step + " after ";
    EXPECT_NE(account.find(end), std::string::npos) << c.cause << "\n" << account;
    EXPECT_NE(account.find(c.reason), std::string::npos) << c.cause << "\n" << account;
    // The key and the link keys of every connection, in every form.
    if (devices[i])
      for (const LinkKey& link_key : devices[i]->LinkKeys())
        for (const std::string& form : KeyForms(link_key))
          EXPECT_EQ(text.find(form), std::string::npos) << c.cause << ": " << form << "\n" << text;
    for (const std::string& form : forms)
      EXPECT_EQ(text.find(form), std::string::npos) << c.cause << ": " << form << "\n" << text;
  }
  // A working device's account tells every step, and the latest error.
  const std::string ok = Get("/probe?debug=true&target=" + TestAddress(20)).body;
  for (const char* line : {"connect to " , "connected in ", "the key exchange done: ",
                           "get_version answered: ", "the device speaks interface version 2\n",
                           "get_info answered: ", "get_status answered: ",
                           "the device reports its latest error: RC_ERROR_NONE (0)\n"})
    EXPECT_NE(ok.find(line), std::string::npos) << line << "\n" << ok;
  // In the raw exposition, label values carry quotes.
  EXPECT_NE(ok.find("\npexu_probe_step_duration_seconds{step=\"get_status\"} "), std::string::npos)
      << ok;
}

TEST_F(Exporter, LandingPageListsRecentProbesAndEachLastFailureWithItsLog) {
  StartSim();
  const std::string nobody = TestAddress(10);  // nobody listens there
  // The recent list keeps only the last two probes, here two of the three successes.
  StartExporter({"--history.limit=2"});
  ExpectFailedStep(Probe(nobody), "connect", "nobody");
  for (int i = 0; i < 3; ++i) ExpectFailedStep(Probe(address_), "", "the device");
  const std::string page = Get("/").body;
  // The recent list holds the last two probes; the failure stays apart.
  EXPECT_EQ(page.find("<td>" + nobody + "</td><td>default</td><td class=\"failed\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>" + nobody +
                      "</td><td>default</td><td>connect</td><td>the connection was refused</td>"
                      "<td class=\"failed\">still failing</td>"),
            std::string::npos)
      << page;
  // The link's "&" is escaped as &amp; in the HTML.
  EXPECT_NE(page.find("href=\"logs?target=" + nobody + "&amp;module=default\""), std::string::npos);
  const HttpReply log = Get("/logs?target=" + nobody + "&module=default");
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(log.body.rfind("Last failure (", 0), 0u) << log.body;
  EXPECT_NE(log.body.find("probe failed at step connect after "), std::string::npos) << log.body;
  // Without a module the latest probe of "default" is shown.
  const HttpReply latest = Get("/logs?target=" + address_);  // module "default" by default
  EXPECT_EQ(latest.body.rfind("Latest probe (", 0), 0u) << latest.body;
  EXPECT_NE(latest.body.find("probe succeeded in "), std::string::npos) << latest.body;
  // An unknown module gives 404, a missing target 400, and POST 405.
  EXPECT_EQ(Get("/logs?target=" + address_ + "&module=other").status, 404);
  EXPECT_EQ(Get("/logs?module=default").status, 400);
  EXPECT_EQ(Post("/logs").status, 405);
}

}  // namespace
}  // namespace pexu::test
