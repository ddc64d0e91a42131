// The time limits of the link, end to end: one second without progress
// ends a read or a write (not two, not never), and progress of any size
// restarts the second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

class TimeLimits : public SimTest {};

// A read that gets nothing for one second ends after that second: the
// limit is one wait, not a wait followed by another.
struct SilentDevice {
  const char* name;
  void (*set)(sim::Faults&);
  std::string out;
};

class SilentDeviceEndsTheRead : public SimTest,
                                public testing::WithParamInterface<SilentDevice> {};

TEST_P(SilentDeviceEndsTheRead, AfterOneSecond) {
  sim::SimOptions options;
  GetParam().set(options.faults);
  StartSim(options);
  ProcessResult r = Run({"get_timer"});
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 255);
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_LE(r.seconds, 1.8);
}

INSTANTIATE_TEST_SUITE_P(
    TimeLimits, SilentDeviceEndsTheRead,
    testing::Values(
        SilentDevice{"key_reply_cut_short", [](sim::Faults& f) { f.key_reply_bytes = 16; },
                     "ERROR: communication error (receive key timout)\n"},
        SilentDevice{"no_reply_to_the_second_request",
                     [](sim::Faults& f) { f.silent_after_request = 2; },
                     "ERROR: communication error (receive reply timout)\n"}),
    [](const testing::TestParamInfo<SilentDevice>& info) { return std::string(info.param.name); });

// Pieces that arrive 0.7 s apart keep every read going, although each
// reply takes longer than one second as a whole.
TEST_F(TimeLimits, SlowPiecesWithGapsUnderOneSecondAreAssembled) {
  sim::SimOptions options;
  options.faults.split_piece_bytes = 8;
  options.faults.split_gap_ms = 700;
  StartSim(options);
  ProcessResult r = Run({"get_timer"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 8}));
  EXPECT_GE(r.seconds, 2 * 0.7 + 2 * 0.7 + 0.7);  // key, version and timer replies
}

// A device in clear that has every reply ready but reads no request: once
// its receive window and the remote control's small send buffer are full,
// a send makes no progress, and the run ends one second later.
class StalledReader {
 public:
  StalledReader(const std::string& address, size_t status_replies) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1, smallest = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kDevicePort);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ok_ = bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
          listen(listen_fd_, 1) == 0;
    if (ok_) writer_ = std::thread([this, status_replies] { SendReplies(status_replies); });
  }
  ~StalledReader() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
    if (connection_fd_ >= 0) close(connection_fd_);
    close(listen_fd_);
  }
  bool ok() const { return ok_; }

 private:
  // The version reply, then all-zero status replies, until the peer is gone.
  // The connection stays open after the last reply: closing it with unread
  // requests would reset it.
  void SendReplies(size_t status_replies) {
    const int fd = connection_fd_ = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    MessageBuffer reply;
    reply.SetField(field::kCommand, kGetVersion);
    reply.SetField(field::version::kInterfaceVersion, kRequiredInterfaceVersion);
    bool sending = SendAll(fd, reply.bytes, FindCommand(kGetVersion)->reply_size);
    reply = MessageBuffer();
    reply.SetField(field::kCommand, kGetStatus);
    for (size_t i = 0; sending && i < status_replies; ++i)
      sending = SendAll(fd, reply.bytes, FindCommand(kGetStatus)->reply_size);
  }
  static bool SendAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  int listen_fd_ = -1;
  int connection_fd_ = -1;
  bool ok_ = false;
  std::thread writer_;
};

TEST_F(TimeLimits, SendWithoutProgressEndsAfterOneSecond) {
  constexpr size_t kCommands = 4000;  // far more than the buffers take
  StalledReader device(address_, kCommands);
  ASSERT_TRUE(device.ok());
  Args args = {"-p", "-a", address_};
  args.insert(args.end(), kCommands, "get_status");
  ProcessResult r = RunRemote(args, {"LD_PRELOAD=" PEXU_SEND_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0",
                                     "PEXU_SEND_BUFFER=1"});
  const std::string error = "ERROR: communication error (send command)\n";
  ASSERT_GE(r.out.size(), error.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error);
  const std::string reports = r.out.substr(0, r.out.size() - error.size());
  const std::string zero_status = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n";
  ASSERT_EQ(reports.size() % zero_status.size(), 0u);
  const size_t done = reports.size() / zero_status.size();
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, kCommands);
  for (size_t i = 0; i < done; ++i)
    ASSERT_EQ(reports.substr(i * zero_status.size(), zero_status.size()), zero_status) << i;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_LE(r.seconds, 1.8);  // the few hundred commands before the stall take little
}

}  // namespace
}  // namespace pexu::test
