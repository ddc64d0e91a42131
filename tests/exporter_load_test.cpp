// pexu-exporter on a network that is not kind: a healthy device is probed
// promptly while strangers hold connections, fill the budget of connections,
// send their requests a byte at a time, wait on devices that drip their
// replies or on names that never resolve, or flood the history with junk;
// the cap on probes in flight; the bounds of a request head; clients that
// half-close or reset; and afterwards threads and descriptors back at rest.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tests/exposition.h"
#include "tests/http_client.h"
#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

constexpr int kWebPort = 9830;
// What "promptly" means for a healthy device's probe under load: it takes
// a few milliseconds alone; this bound only tells a probe that waited for
// the others from one that did not.
constexpr double kPromptSeconds = 1.5;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int CountEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// A client socket connected to address:port (blocking connect), from the
// loopback address `from` when given, or -1.
int ConnectTo(const std::string& address, int port, const std::string& from = "") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!from.empty()) {
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &at.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads until the peer closes or `seconds` pass; what came.
std::string ReadUntilClosed(int fd, double seconds, bool* closed = nullptr) {
  std::string text;
  const double deadline = Now() + seconds;
  timeval wait = {0, 50000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char chunk[4096];
  while (Now() < deadline) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      text.append(chunk, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (closed) *closed = true;
      return text;
    }
  }
  if (closed) *closed = false;
  return text;
}

// Closes a socket with a reset, as a client that gives up does when it
// leaves nothing to send.
void Reset(int fd) {
  const linger now = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

// One reply read from a kept-alive connection, by its Content-Length; ""
// when the connection closed first or nothing whole came within `seconds`.
std::string ReadOneReply(int fd, double seconds) {
  std::string text;
  const double deadline = Now() + seconds;
  timeval wait = {0, 50000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char chunk[4096];
  while (Now() < deadline) {
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const size_t field = text.find("Content-Length: ");
      const size_t length = field < head_end ? std::stoul(text.substr(field + 16)) : 0;
      if (text.size() >= head_end + 4 + length) return text.substr(0, head_end + 4 + length);
    }
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0)
      text.append(chunk, size_t(n));
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return "";
  }
  return "";
}

// Client sockets closed when the test ends.
class Sockets {
 public:
  ~Sockets() { CloseAll(); }
  void Add(int fd) { fds_.push_back(fd); }
  const std::vector<int>& fds() const { return fds_; }
  void CloseAll() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  void ResetAll() {
    for (int fd : fds_) Reset(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

class ExporterLoad : public SimTest {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-exporter-load-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    StartSim();  // the healthy device, on address_
  }

  void TearDown() override {
    if (exporter_) {
      kill(exporter_->pid(), SIGTERM);
      const ProcessResult r = exporter_->Wait(60);
      EXPECT_EQ(r.status, 0) << log_ << r.err;
    }
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(folder_.c_str());
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), 0600);
    files_.push_back(path);
    return path;
  }

  // The exporter with a config of `modules_yaml`, its probes allowed on
  // loopback; `prefix` runs it inside another command (a namespace).
  void StartExporter(const std::string& modules_yaml, const Args& flags = {},
                     const Args& prefix = {}) {
    const std::string config =
        WriteFile("exporter.yml", "modules: " + modules_yaml + "\nallowed_targets: [127.0.0.0/8]\n");
    Args argv = prefix;
    argv.insert(argv.end(), {PEXU_EXPORTER_PATH, "--config.file=" + config,
                             "--web.listen-address=" + web_ + ":" + std::to_string(kWebPort)});
    argv.insert(argv.end(), flags.begin(), flags.end());
    exporter_ = std::make_unique<ChildProcess>(argv);
    log_ += exporter_->ReadErrorUntil("msg=listening", 20);
    ASSERT_NE(log_.find("msg=listening"), std::string::npos) << log_;
  }

  HttpReply Get(const std::string& path, const std::vector<std::string>& headers = {}) const {
    return HttpRequest(web_, kWebPort, "GET", path, headers);
  }

  // The exporter's own metrics now.
  std::map<std::string, double> Own() const {
    std::vector<Sample> samples;
    std::string error;
    EXPECT_TRUE(ParseExposition(Get("/metrics").body, &samples, &error)) << error;
    return SamplesByKey(samples);
  }

  // A probe of the healthy device: it must succeed, promptly.
  void ExpectPromptProbe(const std::string& beside) {
    const HttpReply reply = Get("/probe?target=" + address_);
    EXPECT_EQ(reply.status, 200) << beside;
    EXPECT_NE(reply.body.find("\npexu_probe_success 1\n"), std::string::npos)
        << beside << ": " << reply.body;
    EXPECT_LT(reply.seconds, kPromptSeconds) << beside;
  }

  int Threads() const { return CountEntries("/proc/" + std::to_string(exporter_->pid()) + "/task"); }
  int Descriptors() const {
    return CountEntries("/proc/" + std::to_string(exporter_->pid()) + "/fd");
  }

  // Threads and descriptors of the exporter at rest, after one probe.
  void RecordRest() {
    ExpectPromptProbe("alone");
    EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_open_connections"] == 0; }, 2));
    rest_threads_ = Threads();
    rest_descriptors_ = Descriptors();
  }

  // Back where RecordRest found them: the test's own connection to ask may
  // still be closing, so one descriptor more is allowed for a moment.
  void ExpectAtRest(const std::string& after) {
    EXPECT_TRUE(Eventually([&] { return Descriptors() <= rest_descriptors_; }, 10))
        << after << ": " << Descriptors() << " descriptors, " << rest_descriptors_ << " at rest";
    EXPECT_EQ(Threads(), rest_threads_) << after;
    EXPECT_EQ(Own()["pexu_exporter_open_connections"], 0) << after;
  }

  // `count` clients, each sending the whole request `request` and then
  // waiting for its reply.
  void SendRequests(Sockets& clients, int count, const std::function<std::string(int)>& request) {
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectTo(web_, kWebPort);
      ASSERT_GE(fd, 0) << "client " << i;
      clients.Add(fd);
      ASSERT_TRUE(SendAll(fd, request(i))) << "client " << i;
    }
  }

  // A name server that swallows every query, seen by the exporter alone
  // through a resolv.conf of its own in a mount namespace, and the
  // exporter started with it (its probes' limit 2 s); the server's socket,
  // to read what it heard, or -1 without root and unshare.
  int StartExporterWithASilentNameServer() {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return -1;
    const std::string server = TestAddress(3);
    const int swallow = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, server.c_str(), &at.sin_addr);
    EXPECT_EQ(bind(swallow, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    const std::string resolv = WriteFile("resolv.conf", "nameserver " + server + "\n");
    chmod(resolv.c_str(), 0644);
    StartExporter("{default: {timeout: 2s}}", {},
                  {"unshare", "-m", "--", "sh", "-c",
                   "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv});
    return swallow;
  }

  // How many of the clients' answers are probes failed at resolve.
  static int ResolveFailures(const Sockets& clients) {
    int failures = 0;
    for (int fd : clients.fds()) {
      const std::string reply = ReadUntilClosed(fd, 10);
      failures += reply.find("pexu_probe_failed_step{step=\"resolve\"} 1") != std::string::npos;
    }
    return failures;
  }

  std::string web_ = TestAddress(1);
  std::string folder_;
  std::vector<std::string> files_;
  std::unique_ptr<ChildProcess> exporter_;
  std::string log_;
  int rest_threads_ = 0;
  int rest_descriptors_ = 0;
};

std::string ProbeRequest(const std::string& target, const std::string& extra_headers = "") {
  return "GET /probe?target=" + target + " HTTP/1.1\r\nHost: exporter\r\n" + extra_headers +
         "\r\n";
}

TEST_F(ExporterLoad, IdleConnectionsHoldNothing) {
  StartExporter("{default: {}}");
  RecordRest();
  Sockets idle;
  for (int i = 0; i < 2000; ++i) {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.Add(fd);
  }
  ExpectPromptProbe("beside 2,000 idle connections");
  // They are kept: an idle connection is closed only after two minutes.
  bool closed = true;
  ReadUntilClosed(idle.fds().front(), 0.2, &closed);
  EXPECT_FALSE(closed);
  idle.CloseAll();
  ExpectAtRest("after the idle connections");
}

// Idle clients up to the budget of connections: a new client still gets
// in, and the one idle the longest is closed for it.
TEST_F(ExporterLoad, PastTheConnectionBudgetTheOldestIdleMakesRoom) {
  StartExporter("{default: {}}", {"--web.max-connections=20"});
  RecordRest();
  Sockets idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.Add(fd);
  }
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_idle_connections_closed_total"] >= 1; }, 5));
  ExpectPromptProbe("beside idle connections up to the budget");
  bool closed = false;
  ReadUntilClosed(idle.fds().front(), 2, &closed);
  EXPECT_TRUE(closed) << "the oldest idle connection stays open";
  ReadUntilClosed(idle.fds().back(), 0.2, &closed);
  EXPECT_FALSE(closed) << "the newest idle connection was closed";
  idle.CloseAll();
  ExpectAtRest("after the idle connections");
}

// The reproduction: a stranger fills the budget of connections with
// requests it never finishes, sending a byte now and then and opening a
// new connection for each one closed. A scraper's kept-alive connection
// stays open and answers, and the scraper's new connections get in and are
// answered: the stranger's own unfinished connections make the room.
TEST_F(ExporterLoad, AClientHoldingTheConnectionBudgetLocksNoScraperOut) {
  StartExporter("{default: {}}", {"--web.max-connections=20"});
  const std::string scraper = TestAddress(4), stranger = TestAddress(5);
  const int kept = ConnectTo(web_, kWebPort, scraper);
  ASSERT_GE(kept, 0);
  Sockets scraper_sockets;
  scraper_sockets.Add(kept);
  ASSERT_TRUE(SendAll(kept, ProbeRequest(address_)));
  ASSERT_NE(ReadOneReply(kept, 5).find("\npexu_probe_success 1\n"), std::string::npos);
  std::vector<int> holding;
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectTo(web_, kWebPort, stranger);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "G"));
    holding.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // each one's byte read
  }
  std::atomic<bool> stop{false};
  std::atomic<int> reopened{0};
  std::thread dribble([&] {
    while (!stop) {
      for (int& fd : holding) {
        if (send(fd, "E", 1, MSG_NOSIGNAL) == 1) continue;
        close(fd);
        fd = ConnectTo(web_, kWebPort, stranger);
        if (fd >= 0 && send(fd, "G", 1, MSG_NOSIGNAL) == 1) ++reopened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  for (int round = 0; round < 3; ++round) {
    SendAll(kept, ProbeRequest(address_));
    EXPECT_NE(ReadOneReply(kept, 5).find("\npexu_probe_success 1\n"), std::string::npos)
        << "the scraper's kept-alive connection, round " << round;
    const int fresh = ConnectTo(web_, kWebPort, scraper);
    EXPECT_GE(fresh, 0);
    if (fresh < 0) break;
    scraper_sockets.Add(fresh);
    SendAll(fresh, ProbeRequest(address_, "Connection: close\r\n"));
    EXPECT_NE(ReadUntilClosed(fresh, 5).find("\npexu_probe_success 1\n"), std::string::npos)
        << "a new connection of the scraper, round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  stop = true;
  dribble.join();
  EXPECT_GE(reopened, 3) << "the stranger's connections were not the ones closed";
  for (int fd : holding) close(fd);
}

// ":PORT" listens on every address, IPv6's and IPv4's.
TEST_F(ExporterLoad, ListeningOnEveryAddressTakesIpv6AndIpv4) {
  constexpr int kEveryAddressPort = 19839;
  StartExporter("{default: {}}", {"--web.listen-address=:" + std::to_string(kEveryAddressPort)});
  const HttpReply over_ipv4 = HttpRequest(web_, kEveryAddressPort, "GET", "/-/healthy", {});
  EXPECT_EQ(over_ipv4.status, 200);
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 on this machine";
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(uint16_t(kEveryAddressPort));
  to.sin6_addr = in6addr_loopback;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      errno == EADDRNOTAVAIL) {
    close(fd);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  SendAll(fd, "GET /-/healthy HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string reply = ReadUntilClosed(fd, 5);
  close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
}

TEST_F(ExporterLoad, RequestsSentAByteAtATimeHoldNothing) {
  StartExporter("{default: {}}");
  RecordRest();
  Sockets slow;
  const std::string request = ProbeRequest(address_);
  for (int i = 0; i < 400; ++i) {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    slow.Add(fd);
  }
  // Each sends the first half of its request, a byte a round, while the
  // healthy device is probed.
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    const int one = 1;
    for (int fd : slow.fds()) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t at = 0; at < request.size() / 2 && !stop; ++at) {
      for (int fd : slow.fds()) send(fd, &request[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ExpectPromptProbe("beside 400 clients sending a byte at a time");
  stop = true;
  dribble.join();
  slow.CloseAll();
  ExpectAtRest("after the slow clients");
}

TEST_F(ExporterLoad, ProbesWaitingOnDrippingDevicesHoldNothing) {
  // A thousand devices, each probed once: probes of one device would share
  // one session.
  sim::SimOptions dripping;
  dripping.faults.split_piece_bytes = 1;
  dripping.faults.split_gap_ms = 900;
  dripping.record = false;
  dripping.listen = TestSubnet(2) + "1";
  dripping.devices = 1000;
  auto fleet = std::make_unique<sim::Simulator>(dripping);
  std::string error;
  ASSERT_TRUE(fleet->Start(&error)) << error;
  StartExporter("{default: {timeout: 30s}}");
  RecordRest();
  Sockets waiting;
  SendRequests(waiting, 1000, [&](int i) {
    return ProbeRequest(sim::LoopbackAddressAfter(dripping.listen, uint64_t(i)));
  });
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_open_connections"] == 1000; }, 20))
      << Own()["pexu_exporter_open_connections"];
  ExpectPromptProbe("beside 1,000 probes waiting on dripping devices");
  EXPECT_LE(Threads(), rest_threads_);
  // Their clients go with a reset: every probe stops, and its device
  // connection closes.
  waiting.ResetAll();
  ExpectAtRest("after the dripping probes' clients went");
}

TEST_F(ExporterLoad, NamesThatNeverResolveHoldNothing) {
  const int swallow = StartExporterWithASilentNameServer();
  if (swallow < 0) GTEST_SKIP() << "needs root and unshare for a resolver of the test's own";
  RecordRest();
  Sockets waiting;
  SendRequests(waiting, 3000, [](int i) {
    return ProbeRequest("device-" + std::to_string(i) + ".hall.pexu-test", "Connection: close\r\n");
  });
  ExpectPromptProbe("beside 3,000 names in a resolver that never answers");
  // Each ends at its deadline, or at once past the lookups' cap, as a
  // failed lookup.
  EXPECT_EQ(ResolveFailures(waiting), 3000);
  waiting.CloseAll();
  close(swallow);
  ExpectAtRest("after the names that never resolved");
}

TEST_F(ExporterLoad, PastTheCapProbesAreRefusedAtOnce) {
  Listener silent(TestAddress(2), 2000, 64);  // takes connections, never answers
  ASSERT_TRUE(silent.ok());
  StartExporter("{default: {timeout: 30s}}", {"--web.max-requests=10"});
  RecordRest();
  Sockets waiting;
  SendRequests(waiting, 10, [&](int) { return ProbeRequest(TestAddress(2)); });
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_http_requests_in_flight"] >= 10; }, 5));
  const HttpReply refused = Get("/probe?target=" + address_);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "too many probes in flight (--web.max-requests=10); try again later\n");
  EXPECT_LT(refused.seconds, 0.5);
  EXPECT_EQ(Own()["pexu_exporter_request_errors_total{code=503}"], 1);
  waiting.ResetAll();  // their probes stop at once
  ExpectAtRest("after the probes past the cap");
  ExpectPromptProbe("once the cap has room again");
}

// Clients that send a probe and, in the same write, more pipelined requests
// than the connection keeps while it handles one, then go with a reset:
// their probes end at once, nothing stays in flight, and the cap has room
// for the next.
TEST_F(ExporterLoad, ClientsThatPipelineBehindAProbeAndGoLeaveNothingInFlight) {
  Listener silent(TestAddress(2), 2000, 64);  // takes connections, never answers
  ASSERT_TRUE(silent.ok());
  StartExporter("{default: {timeout: 30s}}", {"--web.max-requests=5"});
  RecordRest();
  std::string pipelined;
  while (pipelined.size() < 12 * 1024) pipelined += "GET /-/healthy HTTP/1.1\r\nHost: e\r\n\r\n";
  Sockets clients;
  SendRequests(clients, 5, [&](int) { return ProbeRequest(TestAddress(2)) + pipelined; });
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_http_requests_in_flight"] >= 6; }, 5));
  clients.ResetAll();
  // Only the request that reads the metrics is in flight.
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_http_requests_in_flight"] == 1; }, 2))
      << Own()["pexu_exporter_http_requests_in_flight"];
  ExpectPromptProbe("after clients that pipelined behind a probe went");
  ExpectAtRest("after clients that pipelined behind a probe went");
}

TEST_F(ExporterLoad, RequestHeadsWithinTheirBounds) {
  StartExporter("{default: {}}");
  // A head larger than 8 KiB: 431, and the connection closes.
  {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /probe?target=" + address_ + " HTTP/1.1\r\nX-Filler: " +
                    std::string(9000, 'a') + "\r\n\r\n");
    bool closed = false;
    const std::string reply = ReadUntilClosed(fd, 5, &closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply;
    EXPECT_TRUE(closed);
    close(fd);
  }
  // A GET that announces a body is not read for parameters: 400.
  {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /probe HTTP/1.1\r\nContent-Length: 17\r\n\r\ntarget=127.0.0.1");
    bool closed = false;
    const std::string reply = ReadUntilClosed(fd, 5, &closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("a GET request must not carry a body"), std::string::npos) << reply;
    close(fd);
  }
  // GET /-/reload: 405 and what is allowed.
  {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /-/reload HTTP/1.0\r\n\r\n");
    const std::string reply = ReadUntilClosed(fd, 5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 405 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nAllow: POST\r\n"), std::string::npos) << reply;
    close(fd);
  }
  // Two requests on one kept-alive connection, the second sent with the
  // first (pipelined): two replies in order.
  {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, ProbeRequest(address_) + "GET /-/healthy HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string replies = ReadUntilClosed(fd, 10);
    const size_t second = replies.find("HTTP/1.1 200 OK", 1);
    EXPECT_EQ(replies.rfind("HTTP/1.1 200 OK", 0), 0u) << replies;
    ASSERT_NE(second, std::string::npos) << replies;
    EXPECT_NE(replies.find("pexu_probe_success 1"), std::string::npos);
    EXPECT_EQ(replies.substr(replies.size() - 8), "Healthy\n");
    close(fd);
  }
  // A head that stops coming: the connection is closed ten seconds after
  // its first byte.
  {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0);
    const double start = Now();
    SendAll(fd, "GET /probe?target=" + address_ + " HTTP/1.1\r\n");
    bool closed = false;
    ReadUntilClosed(fd, 20, &closed);
    EXPECT_TRUE(closed);
    EXPECT_GE(Now() - start, 9.5);
    EXPECT_LE(Now() - start, 15);
    close(fd);
  }
}

// A client that resets its connection: its probe stops at once.
TEST_F(ExporterLoad, AProbeWhoseClientResetsStops) {
  Listener silent(TestAddress(2), 2000, 8);
  ASSERT_TRUE(silent.ok());
  StartExporter("{default: {timeout: 60s}}");
  RecordRest();
  const int fd = ConnectTo(web_, kWebPort);
  ASSERT_GE(fd, 0);
  SendAll(fd, ProbeRequest(TestAddress(2)));
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_open_connections"] == 1; }, 5));
  Reset(fd);
  // The device connection closes at once, not at the module's minute.
  EXPECT_TRUE(Eventually([&] { return Own()["pexu_exporter_open_connections"] == 0; }, 2));
  ExpectAtRest("after the client went");
}

}  // namespace
}  // namespace pexu::test

namespace pexu::test {
namespace {

// A client that sends its requests and then ends its sending side (a
// half-close) still gets every answer, a probe of a device that answers
// late included, and then the connection closes.
TEST_F(ExporterLoad, AClientThatHalfClosesGetsItsAnswers) {
  sim::SimOptions late;
  late.listen = TestAddress(6);
  late.latency_ms = 100;  // a probe takes half a second
  late.record = false;
  sim::Simulator device(late);
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;
  StartExporter("{default: {}}");
  RecordRest();
  const struct {
    std::string what, requests;
    int answers;
    std::string ending;  // of the last answer
  } cases[] = {
      {"a probe", ProbeRequest(late.listen), 1, "\n"},
      {"a probe and a pipelined request",
       ProbeRequest(late.listen) + "GET /-/healthy HTTP/1.1\r\nHost: e\r\n\r\n", 2, "\r\n\r\nHealthy\n"},
      {"a probe asking to close", ProbeRequest(late.listen, "Connection: close\r\n"), 1, "\n"},
  };
  for (const auto& c : cases) {
    const int fd = ConnectTo(web_, kWebPort);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_TRUE(SendAll(fd, c.requests)) << c.what;
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0) << c.what;
    bool closed = false;
    const std::string replies = ReadUntilClosed(fd, 10, &closed);
    close(fd);
    EXPECT_TRUE(closed) << c.what;
    int answers = 0;
    for (size_t at = replies.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
         at = replies.find("HTTP/1.1 200 OK\r\n", at + 1))
      ++answers;
    EXPECT_EQ(answers, c.answers) << c.what << ": " << replies;
    EXPECT_NE(replies.find("\npexu_probe_success 1\n"), std::string::npos) << c.what;
    EXPECT_TRUE(replies.size() >= c.ending.size() &&
                replies.compare(replies.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
        << c.what << ": " << replies;
  }
  ExpectAtRest("after clients that half-closed");
}

// The reproduction: 20,000 probes refused for their 3 kB module names, with
// room for 100,000 recent probes. The exporter's memory grows by little,
// the landing page stays small and is answered at once, and a healthy
// device is probed promptly afterwards.
TEST_F(ExporterLoad, JunkProbesHoldLittleAndTheLandingPageStaysQuick) {
  StartExporter("{default: {}}", {"--history.limit=100000"});
  RecordRest();
  const double memory_before = Own()["process_resident_memory_bytes"];
  const std::string junk(3000, 'm');
  constexpr int kClients = 8, kEach = 2500;
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      int fd = ConnectTo(web_, kWebPort);
      for (int i = 0; i < kEach && fd >= 0; ++i) {
        SendAll(fd, ProbeRequest(address_ + "&module=" + junk + std::to_string(t * kEach + i)));
        const std::string reply = ReadOneReply(fd, 10);
        refused += reply.rfind("HTTP/1.1 400 ", 0) == 0;
        if (reply.empty()) {
          close(fd);
          fd = ConnectTo(web_, kWebPort);
        }
      }
      if (fd >= 0) close(fd);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(refused, kClients * kEach);
  const HttpReply page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_LT(page.body.size(), size_t(2) << 20);
  EXPECT_LT(page.seconds, 2.0);
  EXPECT_NE(page.body.find(" older probes are kept too"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // ASan keeps freed memory in quarantine: not the program's own
  EXPECT_LT(Own()["process_resident_memory_bytes"] - memory_before, 48.0 * (1 << 20));
#else
  (void)memory_before;
#endif
  ExpectPromptProbe("after 20,000 junk probes");
}

// Probes of one name at once share one lookup: the name server hears one
// query, however many probes ask.
TEST_F(ExporterLoad, ProbesOfOneNameShareOneLookup) {
  const int swallow = StartExporterWithASilentNameServer();
  if (swallow < 0) GTEST_SKIP() << "needs root and unshare for a resolver of the test's own";
  RecordRest();
  Sockets waiting;
  SendRequests(waiting, 50, [](int) {
    return ProbeRequest("unit-1.Hall.pexu-test", "Connection: close\r\n");
  });
  EXPECT_EQ(ResolveFailures(waiting), 50);
  // The query ids the server heard (a query tried again keeps its id).
  std::set<uint16_t> ids;
  unsigned char datagram[512];
  for (;;) {
    const ssize_t n = recv(swallow, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0) break;
    if (n >= 2) ids.insert(uint16_t(datagram[0] << 8 | datagram[1]));
  }
  close(swallow);
  EXPECT_EQ(ids.size(), 1u);
  waiting.CloseAll();
  ExpectAtRest("after the probes of one name");
}

}  // namespace
}  // namespace pexu::test
