// The flags: both spellings of a value, the defaults, and every refusal.

#include "exporter/exporter_options.h"
#include "exporter/process_limits.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// An empty argument list must leave each field at its initializer in the header, so changing a
// default there means changing this test and the usage text too.
TEST(ExporterOptions, DefaultsWithoutFlags) {
  ExporterOptions options;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, &options, &error));
  EXPECT_EQ(options.config_file, "");
  EXPECT_EQ(options.listen_address, "127.0.0.1:9830");
  EXPECT_EQ(options.threads, 0);  // one event loop per core
  EXPECT_EQ(options.max_requests, 4096);
  EXPECT_EQ(options.max_connections, 0);  // from the limit of open files
  EXPECT_EQ(options.log_level, LogLevel::kInfo);
  EXPECT_FALSE(options.config_check || options.help || options.version);
}

// Both rows set the same values, one with "=" and one with the value as the next argument, so the
// loop shows that the two forms parse alike.
TEST(ExporterOptions, ValuesInBothForms) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"--config.file=a.yml", "--web.listen-address=127.0.0.9:1234", "--web.threads=4",
        "--log.level=debug", "--config.check", "--config.check-user=nobody",
        "--web.max-connections=300"}},
      {{"--config.file", "a.yml", "--web.listen-address", "127.0.0.9:1234", "--web.threads", "4",
        "--log.level", "debug", "--config.check", "--config.check-user", "nobody",
        "--web.max-connections", "300"}},
  };
  for (const auto& c : cases) {
    ExporterOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.config_file, "a.yml");
    EXPECT_EQ(options.listen_address, "127.0.0.9:1234");
    EXPECT_EQ(options.threads, 4);
    EXPECT_EQ(options.log_level, LogLevel::kDebug);
    EXPECT_TRUE(options.config_check);
    EXPECT_EQ(options.config_check_user, "nobody");
    EXPECT_EQ(options.max_connections, 300);
  }
}

// Each row starts from fresh options, so rows without --log.level expect the kInfo default and
// switches must set only their own field.
TEST(ExporterOptions, SwitchesAndLogLevels) {
  const struct {
    std::vector<std::string> args;
    bool help, version;
    LogLevel level;
  } cases[] = {
      {{"-h"}, true, false, LogLevel::kInfo},
      {{"--help"}, true, false, LogLevel::kInfo},
      {{"--version"}, false, true, LogLevel::kInfo},
      {{"--log.level=warn"}, false, false, LogLevel::kWarn},
      {{"--log.level=error"}, false, false, LogLevel::kError},
      {{"--log.level=info"}, false, false, LogLevel::kInfo},
  };
  for (const auto& c : cases) {
    ExporterOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << c.args[0];
    EXPECT_EQ(options.help, c.help) << c.args[0];
    EXPECT_EQ(options.version, c.version) << c.args[0];
    EXPECT_EQ(options.log_level, c.level) << c.args[0];
  }
}

// Each row expects the exact message, so rewording an error in ApplyValue or ParseOptions needs
// the matching row here. The last row shows that a value flag takes the next argument even when it
// looks like a flag.
TEST(ExporterOptions, BadFlagsAreRefusedWithAReason) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--nope"}, "unknown flag \"--nope\" (see --help)"},
      {{"--config.check-user="}, "--config.check-user needs a user name"},
      {{"-x"}, "unknown flag \"-x\" (see --help)"},
      {{"--help=1"}, "unknown flag \"--help=1\" (see --help)"},
      {{"target"}, "unknown flag \"target\" (see --help)"},
      {{"--config.file"}, "--config.file needs a value"},
      {{"--config.file="}, "--config.file needs a file name"},
      {{"--web.listen-address="}, "--web.listen-address needs HOST:PORT"},
      {{"--web.threads=0"}, "--web.threads needs a number from 1 to 1024, not \"0\""},
      {{"--web.threads=1025"}, "--web.threads needs a number from 1 to 1024, not \"1025\""},
      {{"--web.threads=-3"}, "--web.threads needs a number from 1 to 1024, not \"-3\""},
      {{"--web.threads=4x"}, "--web.threads needs a number from 1 to 1024, not \"4x\""},
      {{"--web.threads=99999999999"},
       "--web.threads needs a number from 1 to 1024, not \"99999999999\""},
      {{"--web.max-connections=0"},
       "--web.max-connections needs a number from 1 to 9999999, not \"0\""},
      {{"--log.level=trace"}, "--log.level needs debug, info, warn or error, not \"trace\""},
      {{"--log.level", "--config.check"},
       "--log.level needs debug, info, warn or error, not \"--config.check\""},
  };
  for (const auto& c : cases) {
    ExporterOptions options;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, &options, &error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(ExporterOptions, HistoryFlagsTakeCountsAndSizes) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    size_t limit, bytes;
    std::string error;
    // This field has a default, so only the two recent-bytes rows give it and every other row
    // expects 8 MiB.
    size_t recent_bytes = 8u << 20;
  } cases[] = {
      {{}, true, 100, 8u << 20, ""},
      {{"--history.limit=0", "--history.failures-bytes=0"}, true, 0, 0, ""},
      {{"--history.limit", "100000", "--history.failures-bytes", "64KiB"}, true, 100000, 65536, ""},
      {{"--history.failures-bytes=3GiB"}, true, 100, size_t(3) << 30, ""},
      {{"--history.failures-bytes=12345"}, true, 100, 12345, ""},
      {{"--history.recent-bytes=1MiB"}, true, 100, 8u << 20, "", 1u << 20},
      {{"--history.recent-bytes", "0"}, true, 100, 8u << 20, "", 0},
      {{"--history.limit=100001"}, false, 0, 0,
       "--history.limit needs a number from 0 to 100000, not \"100001\""},
      {{"--history.failures-bytes=8MB"}, false, 0, 0,
       "--history.failures-bytes needs a byte count, e.g. 8388608 or 8MiB, not \"8MB\""},
      {{"--history.failures-bytes=MiB"}, false, 0, 0,
       "--history.failures-bytes needs a byte count, e.g. 8388608 or 8MiB, not \"MiB\""},
      {{"--history.recent-bytes=2TB"}, false, 0, 0,
       "--history.recent-bytes needs a byte count, e.g. 8388608 or 8MiB, not \"2TB\""},
  };
  for (const auto& c : cases) {
    ExporterOptions options;
    std::string error;
    // Rows that parse expect an empty error, so a successful parse must leave the error string
    // unwritten.
    EXPECT_EQ(ParseOptions(c.args, &options, &error), c.ok) << c.args.size();
    EXPECT_EQ(error, c.error);
    // The fields are checked only for rows that parse, since a refused row may have set some
    // fields before the bad flag.
    if (!c.ok) continue;
    EXPECT_EQ(options.history_limit, c.limit);
    EXPECT_EQ(options.history_failure_bytes, c.bytes);
    EXPECT_EQ(options.history_recent_bytes, c.recent_bytes);
  }
}

TEST(ExporterOptions, UsageNamesEveryFlagAndVersionIsTheProjects) {
  for (const char* flag : {"--config.file", "--web.listen-address", "--web.threads", "--log.level",
                           "--web.max-requests", "--web.max-connections", "--web.config.file",
                           "--config.check", "--config.check-user", "--history.limit",
                           "--history.failures-bytes", "--history.recent-bytes", "--help",
                           "--version"})
    EXPECT_NE(UsageText().find(flag), std::string::npos) << flag;
  // The version is compared to a literal, so a new release must update this expectation too.
  EXPECT_EQ(VersionLine(), "pexu-exporter 2.1.0\n");
}

// Clients get what the probes' and the process's reserve leave, and never
// more than half the descriptors are kept from them.
TEST(ProcessLimits, ConnectionBudgetKeepsAReserveForProbes) {
  // These rows expect the budget to be the open-file limit less max_requests less 64. With 1024
  // files and 4096 requests, that reserve of 4160 would pass half the limit, so the budget is 512.
  // A limit of 1 still gives 1, and a limit of 0 gives 0.
  const struct {
    rlim_t open_files;
    int max_requests;
    int budget;
  } cases[] = {
      {1048576, 4096, 1048576 - 4096 - 64},
      {20000, 4096, 20000 - 4096 - 64},
      {20000, 10, 20000 - 10 - 64},
      {1024, 4096, 512},  // the reserve at half the limit
      {1024, 100, 1024 - 100 - 64},
      {1, 4096, 1},       // never none
      {0, 4096, 0},       // the limit unknown: no budget
  };
  // On failure, both inputs are printed so that the failing row can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(ConnectionBudget(c.open_files, c.max_requests), c.budget)
        << c.open_files << " " << c.max_requests;
}

}  // namespace
}  // namespace pexu::exporter
