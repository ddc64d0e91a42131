// Arguments and output that hold in any environment: no locale or a locale
// that is not UTF-8, arguments that are not valid UTF-8, runs that share one
// pipe, and a standard output that cannot be written.

#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

class Environment : public SimTest {
 protected:
  // Runs pexu-remote against this test's address with nothing in its
  // environment but `env`.
  ProcessResult RunIn(const std::vector<std::string>& env, Args args) {
    args.insert(args.begin(), {"-a", address_});
    return RunRemoteInEnvironment(args, env);
  }
};

// What the caller's environment may hold: nothing at all (cron, service
// managers), the C locale, a locale that is not UTF-8, and UTF-8.
const std::vector<std::vector<std::string>> kEnvironments = {
    {},
    {"LC_ALL=C"},
    {"LANG=de_DE.ISO-8859-1", "LC_ALL=de_DE.ISO-8859-1"},
    {"LC_ALL=C.UTF-8"},
};

const char kAccentedKey[] = "\xC3\xA9\xC3\xA9-bbbb-cccc-dddd";  // 19 bytes in key form

TEST_F(Environment, NonAsciiKeyAndWordsReadTheSameInEveryLocale) {
  sim::SimOptions options;
  options.key_text = kAccentedKey;
  StartSim(options);
  for (const auto& env : kEnvironments) {
    SCOPED_TRACE(env.empty() ? "empty environment" : env.back());
    ProcessResult info = RunIn(env, {"-k", kAccentedKey, "get_info"});
    EXPECT_EQ(info.out, "4711 4 4 1 2 3 4 \n");
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.status, 0);

    const size_t connections = sim_->ConnectionCount();
    ProcessResult word = RunIn(env, {"-k", kAccentedKey, "Gr\xC3\xBC\xC3\x9F" "e"});
    EXPECT_EQ(word.out, InvalidCommandText("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_EQ(word.err, "");
    EXPECT_EQ(word.status, 255);
    EXPECT_EQ(sim_->ConnectionCount(), connections);

    // The mask shows nothing of the key's characters, nor of their bytes.
    ProcessResult verbose = RunIn(env, {"-v", "-k", kAccentedKey, "stop"});
    EXPECT_EQ(verbose.out, VerboseHead("****-****-****-****") +
                               "execute command 'stop'\ncommand 'stop' succeeded\n");
  }
}

TEST_F(Environment, WordsThatAreNotUtf8AreNeitherDroppedNorCommands) {
  StartSim();
  const struct {
    Args words;
    std::string named;
  } cases[] = {
      {{"st\xE9p"}, "st\xE9p"},
      {{"get_status", "st\xE9p", "start"}, "st\xE9p"},
      {{"\xFF"}, "\xFF"},
      {{"stop\x80"}, "stop\x80"},
      {{"put_config_sensor\xC3"}, "put_config_sensor\xC3"},
  };
  for (const auto& env : kEnvironments) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.named);
      ProcessResult r = RunIn(env, c.words);
      EXPECT_EQ(r.out, InvalidCommandText(c.named));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 255);
    }
  }
  EXPECT_EQ(sim_->ConnectionCount(), 0u);
}

TEST_F(Environment, KeyThatIsNotUtf8CountsAsEmpty) {
  sim::SimOptions options;
  options.plain = true;
  StartSim(options);
  for (const auto& env : kEnvironments) {
    // The key option keeps its own value: the commands after it all run.
    ProcessResult r = RunIn(env, {"-p", "-k", "\xFF", "get_timer", "stop"});
    EXPECT_EQ(r.out.substr(0, 18), "invalid key format");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ProcessResult masked = RunIn(env, {"-v", "-p", "--key=ab\xE9-\xFF", "stop"});
    // One asterisk for each character, an undecodable byte being one.
    const std::string head =
        "invalid key formatconnect to PEXU: address " + address_ + ", port 2000, key ***-*\n";
    EXPECT_EQ(masked.out.substr(0, head.size()), head);
  }
  std::vector<CommandCode> expected;
  for (size_t i = 0; i < kEnvironments.size(); ++i)
    expected.insert(expected.end(), {2, 8, 31, 2, 31});
  EXPECT_EQ(Codes(), expected);
}

TEST_F(Environment, WriteArgumentsKeepTheirBytes) {
  StartSim();
  for (const auto& env : kEnvironments) {
    // The byte that is no number converts to 0; the success line shows it as given.
    ProcessResult r = RunIn(env, {"-v", "put_config_outputs=1 1 \xFF\t7", "get_config_outputs"});
    EXPECT_EQ(r.status, 255) << r.out;  // five numbers for count 1: wrong count
    EXPECT_NE(r.out.find("ERROR: invalid parameter count\n"), std::string::npos);
    ProcessResult ok = RunIn(env, {"-v", "put_config_outputs=1 1 7\xFF", "get_config_outputs"});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("command 'put_config_outputs=1 1 7\xFF' succeeded\n"), std::string::npos)
        << ok.out;
    EXPECT_NE(ok.out.find("output 1: quantity: 7\n"), std::string::npos) << ok.out;
  }
}

TEST_F(Environment, OutputThatCannotBeWrittenFailsTheRun) {
  StartSim();
  const std::string kFull = "pexu-remote: cannot write standard output: No space left on device\n";
  const struct {
    Args args;
    int status;
    std::string err;
    std::vector<CommandCode> codes;  // requests the device saw
  } cases[] = {
      // The report is lost: the run fails and sends nothing more.
      {{"get_status", "start", "get_timer"}, 255, kFull, {2, 7}},
      // A line before the commands is lost: the device is not even contacted.
      {{"-v", "stop"}, 255, kFull, {}},
      {{"-k", "bad", "get_info"}, 255, kFull, {}},
      // Texts without a line end are written at once, and fail at once.
      {{"Start"}, 255, kFull, {}},
      // A terse run of control commands prints nothing: nothing is lost.
      {{"stop", "reset_counters"}, 0, "", {2, 31, 32}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Args argv{"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh", RemotePath(), "-a", address_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    const std::vector<CommandCode> codes = Codes();
    EXPECT_EQ(std::vector<CommandCode>(codes.begin() + seen, codes.end()), c.codes);
    seen = codes.size();
  }
  EXPECT_EQ(sim_->ConnectionCount(), 2u);  // the runs that printed their first line
}

// The preloaded library that records or fails writes to standard output.
std::vector<std::string> WriteShim(const std::string& setting) {
  return {"LD_PRELOAD=" PEXU_WRITE_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0", setting};
}

TEST_F(Environment, NothingIsSentOnceAWriteHasFailed) {
  StartSim();
  // The writes of one verbose run, in order; each row fails one of them.
  // What went out before it stays; nothing goes out after it.
  const struct {
    int failing_write;
    const char* lost;
    bool connects;
    size_t bytes_sent;               // key request and requests, as received
    std::vector<CommandCode> codes;  // the requests among them
  } rows[] = {
      {1, "the connection line", false, 0, {}},
      {2, "connecting...", false, 0, {}},
      {3, "connection established", true, 0, {}},
      {4, "get_version's announcement", true, 8, {}},
      {5, "the version report", true, 16, {2}},
      {6, "get_info's announcement", true, 16, {2}},
      {7, "the info report", true, 24, {2, 3}},
      {8, "start's announcement", true, 24, {2, 3}},
      {9, "start's success line", true, 32, {2, 3, 30}},
  };
  std::vector<size_t> connection_of_row;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lost);
    const size_t connections = sim_->ConnectionCount();
    connection_of_row.push_back(connections);
    ProcessResult r = Run({"-v", "get_info", "start"}, WriteShim("PEXU_FAIL_WRITE=" +
                                                               std::to_string(row.failing_write)));
    EXPECT_EQ(r.err, "pexu-remote: cannot write standard output: No space left on device\n");
    EXPECT_EQ(r.status, 255);
    if (row.connects) WaitForConnections(connections + 1);
  }
  // A device serves one connection after another: once this run is served,
  // the device has read every byte of the runs before it.
  EXPECT_EQ(Run({"stop"}).status, 0);
  size_t connecting_rows = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.lost);
    if (!row.connects) continue;
    ++connecting_rows;
    const size_t connection = connection_of_row[i];
    EXPECT_EQ(sim_->RawReceived(connection).size(), row.bytes_sent);
    std::vector<CommandCode> codes;
    for (const auto& request : sim_->Requests())
      if (request.connection == connection) codes.push_back(request.code);
    EXPECT_EQ(codes, row.codes);
  }
  EXPECT_EQ(sim_->ConnectionCount(), connecting_rows + 1);  // and the last run's
}

TEST_F(Environment, ClosedStandardDescriptorsNeverReachTheDevice) {
  StartSim();
  const std::string kClosed = "pexu-remote: cannot write standard output: Bad file descriptor\n";
  const struct {
    const char* redirections;
    Args args;
    std::string out;
    std::string err;
    int status;
    size_t bytes_sent;  // by the run, on its connection; 0: not contacted
  } cases[] = {
      // A standard output that was closed is a failed write: nothing is sent.
      {">&-", {"get_info"}, "", kClosed, 255, 0},
      {">&- 2>&-", {"stop"}, "", "", 255, 0},
      {">&- <&-", {"-v", "get_info"}, "", kClosed, 255, 0},
      // Closed standard error or input: the run goes on, its bytes are its own.
      {"2>&-", {"get_info"}, "4711 4 4 1 2 3 4 \n", "", 0, 24},
      {"<&-", {"get_info", "stop"}, "4711 4 4 1 2 3 4 \n", "", 0, 32},
      // The line about the lost report goes nowhere, surely not to the device.
      {">/dev/full 2>&-", {"get_status", "start"}, "", "", 255, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirections);
    const size_t connection = sim_->ConnectionCount();
    Args argv{"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirections, "sh",
              RemotePath(), "-a", address_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Run({"stop"}).status, 0);  // the device has read all of the run's bytes
    if (c.bytes_sent == 0) {
      EXPECT_EQ(sim_->ConnectionCount(), connection + 1);  // the stop run's alone
    } else {
      EXPECT_EQ(sim_->RawReceived(connection).size(), c.bytes_sent);
    }
  }
}

TEST_F(Environment, NonBlockingOutputIsWaitedFor) {
  // A parent may hand over a pipe that is non-blocking on our side: a reader
  // slower than the run must get every line, and the run succeeds.
  StartSim();
  constexpr int kCommands = 400;  // far more than one page of pipe
  Args argv{RemotePath(), "-a", address_};
  argv.insert(argv.end(), kCommands, "get_status");
  ChildProcess child(argv, {}, true, /*nonblocking_output=*/true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills meanwhile
  ProcessResult r = child.Wait();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::regex status("(\\d+ ){17}\n");
  size_t lines = 0;
  for (size_t at = 0; at < r.out.size(); ++lines) {
    const size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(r.out.substr(at, end + 1 - at), status)) << lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, size_t(kCommands));
}

TEST_F(Environment, EveryLineReachesTheOutputInOneWrite) {
  StartSim();
  char log[] = "/tmp/pexu-write-log-XXXXXX";
  const int fd = mkstemp(log);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    Args args;
  } cases[] = {
      {{"get_status", "get_info", "get_config_channels", "get_timer", "get_version"}},
      {{"-v", "get_status", "put_config_outputs=1 1 5", "get_config_channels", "stop"}},
      {{"-k", "bad", "-p", "get_info", "nonsense"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::ofstream(log, std::ios::trunc).close();
    Args args{"-a", address_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunRemote(args, WriteShim(std::string("PEXU_WRITE_LOG=") + log));
    ASSERT_FALSE(r.out.empty());
    // Every write ends at a line end, or is a text that has none, or is the
    // last text of the run, which may lack its line end.
    std::ifstream lengths(log);
    size_t at = 0, writes = 0;
    for (size_t length; lengths >> length; ++writes) {
      ASSERT_LE(at + length, r.out.size());
      const std::string piece = r.out.substr(at, length);
      at += length;
      const bool whole_lines = piece.back() == '\n';
      const bool no_line_end = piece.find('\n') == std::string::npos;
      const bool last = at == r.out.size();
      EXPECT_TRUE(whole_lines || no_line_end || last) << "torn: " << piece;
    }
    EXPECT_EQ(at, r.out.size());
    EXPECT_GT(writes, 0u);
  }
  unlink(log);
}

TEST_F(Environment, RunsSharingOnePipeNeverTearALine) {
  // Four runs at once, each against a device of its own, all writing into
  // the one standard output pipe, as xargs -P and GNU parallel do.
  constexpr int kRuns = 4;
  constexpr int kCommands = 60;
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::string script = "for a in";
  for (int i = 0; i < kRuns; ++i) {
    sim::SimOptions options;
    options.listen = TestAddress(i + 1);
    sims.push_back(std::make_unique<sim::Simulator>(options));
    std::string error;
    ASSERT_TRUE(sims.back()->Start(&error)) << error;
    script += " " + options.listen;
  }
  script += "; do \"$0\" -a $a";
  for (int i = 0; i < kCommands; ++i) script += " get_status get_info";
  script += " & done; wait";
  ProcessResult r = RunProcess({"/bin/sh", "-c", script, RemotePath()});
  EXPECT_EQ(r.err, "");
  const std::regex status("(\\d+ ){17}");
  const std::regex info("(\\d+ ){7}");
  size_t lines = 0;
  for (size_t at = 0; at < r.out.size(); ++lines) {
    const size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unfinished last line";
    const std::string line = r.out.substr(at, end - at);
    EXPECT_TRUE(std::regex_match(line, status) || std::regex_match(line, info)) << line;
    at = end + 1;
  }
  EXPECT_EQ(lines, size_t(kRuns * kCommands * 2));
}

}  // namespace
}  // namespace pexu::test
