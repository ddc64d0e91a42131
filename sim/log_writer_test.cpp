/*
 * Tests LogWriter through a pipe. Lines arrive whole, in order and prefixed. When the pipe and the
 * queue fill, lines are dropped and a later line says how many. Destruction stays within a time
 * bound both when nobody reads and when the read end is closed. Pipe owns both descriptors, and
 * ReadUntil acts as a reader that may come late.
 */
#include "sim/log_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

namespace pexu::sim {
namespace {

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Reads until `text` has arrived or nothing more comes for `quiet_ms`.
  std::string ReadUntil(const std::string& text, int quiet_ms = 2000) {
    std::string seen;
    // An empty `text` never matches, so the loop then runs until the pipe stays quiet for
    // `quiet_ms` and returns everything that came.
    while (text.empty() || seen.find(text) == std::string::npos) {
      pollfd wait = {fds[0], POLLIN, 0};
      if (::poll(&wait, 1, quiet_ms) <= 0) break;
      char chunk[65536];
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      // Zero is end of file, which comes only once every write end is closed, the writer's
      // duplicate included.
      if (n <= 0) break;
      seen.append(chunk, size_t(n));
    }
    return seen;
  }
  int fds[2] = {-1, -1};
};

TEST(LogWriter, LinesGoOutWholeInOrderWithTheirPrefix) {
  Pipe pipe;
  {
    // The inner scope ends the writer before the read, so its destructor has already sent the
    // three lines.
    LogWriter log(pipe.fds[1], "p: ");
    for (const char* line : {"one", "two", "three"}) log.Write(line);
  }
  EXPECT_EQ(pipe.ReadUntil("three\n"), "p: one\np: two\np: three\n");
}

TEST(LogWriter, AReaderThatFallsBehindLosesLinesAndIsToldHowMany) {
  constexpr int kLines = 20000;
  Pipe pipe;
  // A 16 KiB queue and 20000 lines of about 12 bytes each, over 200 KB, make drops certain while
  // nobody reads.
  LogWriter log(pipe.fds[1], "p: ", 16 * 1024);
  // Far more than the pipe and the queue hold, and nobody reads meanwhile.
  for (int i = 0; i < kLines; ++i) log.Write("line " + std::to_string(i));
  // This drains what the pipe and queue held until 300 ms pass without data. The "after" line then
  // finds room and must come after a note with the drop count.
  std::string seen = pipe.ReadUntil("", 300);  // the reader comes back
  log.Write("after");
  seen += pipe.ReadUntil("p: after\n");

  const std::regex kept("p: line (\\d+)"), note("p: (\\d+) log lines dropped");
  int lines = 0, dropped = 0, notes = 0, previous = -1;
  size_t at = 0;
  for (size_t end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = seen.substr(at, end - at);
    std::smatch match;
    if (std::regex_match(line, match, kept)) {
      // Kept lines must keep their order, each number above the one before.
      EXPECT_GT(std::stoi(match[1]), previous) << line;
      previous = std::stoi(match[1]);
      ++lines;
    } else if (std::regex_match(line, match, note)) {
      dropped += std::stoi(match[1]);
      ++notes;
    } else {
      EXPECT_EQ(line, "p: after");
      // The only other line allowed is "p: after", and only as the very last.
      EXPECT_EQ(end + 1, seen.size()) << "the last line";
    }
  }
  // `at` reaches the size only if the text ends on a line end, so no line went out cut.
  EXPECT_EQ(at, seen.size()) << "a torn line";
  EXPECT_GE(notes, 1);  // more than one when the writer caught up in between
  EXPECT_GT(dropped, 0);
  // Every written line is either seen or counted in a note.
  EXPECT_EQ(lines + dropped, kLines);
}

TEST(LogWriter, GoesWithinItsLimitWhenNobodyReadsAndSurvivesAClosedReader) {
  const struct {
    const char* name;
    bool close_reader;
  } cases[] = {{"nobody reads", false}, {"the reader has gone", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Pipe pipe;
    if (test.close_reader) {
      ::close(pipe.fds[0]);
      pipe.fds[0] = -1;
    }
    // With the read end closed, writes to the pipe fail instead of waiting. 50000 lines of 100
    // bytes far exceed what the pipe and the queue hold.
    auto log = std::make_unique<LogWriter>(pipe.fds[1], "p: ");
    for (int i = 0; i < 50000; ++i) log->Write(std::string(100, 'x'));
    const auto started = std::chrono::steady_clock::now();
    // Resetting runs the destructor, and that is what the timer measures.
    log.reset();
    // It promises LogWriter::kFlushLimit; a loaded machine gets more.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5 * LogWriter::kFlushLimit);
  }
}

}  // namespace
}  // namespace pexu::sim
