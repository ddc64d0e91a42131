#include "exporter/probe/name_lookup.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace pexu::exporter {
namespace {

std::atomic<int> g_in_flight{0};

// The IPv4 addresses of an answer, each once, in the answer's order.
std::vector<uint32_t> AddressesOf(const ares_addrinfo* result) {
  std::vector<uint32_t> addresses;
  for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node;
       node = node->ai_next) {
    if (node->ai_family != AF_INET || !node->ai_addr) continue;
    const uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr);
    bool seen = false;
    for (uint32_t known : addresses) seen = seen || known == address;
    if (!seen) addresses.push_back(address);
  }
  return addresses;
}

// Names are the same whatever the case of their letters.
std::string NameKey(const std::string& host) {
  std::string key = host;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

}  // namespace

// The resolver's work for one name, on the loop of its first asker; its
// askers, on their own loops, are told the answer there. It may outlive its
// loop (an asker on another loop holds it): it ends when its loop shuts
// down, and leaves nothing behind that the loop's end would free.
class NameLookup::Resolution : public std::enable_shared_from_this<Resolution> {
 public:
  Resolution(boost::asio::io_context& context, std::string key);
  ~Resolution();
  // The resolutions of a loop that shuts down end, before its timers and
  // sockets go.
  static void EndAllOf(boost::asio::execution_context& context);

  // Takes a place among the lookups in flight and a resolver channel;
  // false when there is none.
  bool Open();
  // Asks the resolver; the answer may come at once.
  void Ask(const std::string& host);
  // An asker leaves; the last one ends the resolution.
  void Leave(NameLookup* asker);

  // The resolutions in flight, by name, every one alive, and the askers of
  // each: one lock for all.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<Resolution>> by_name;
  static std::set<Resolution*> alive;
  std::vector<std::pair<NameLookup*, std::weak_ptr<NameLookup>>> askers;  // under the lock
  const std::string& key() const { return key_; }

 private:
  // A socket of the resolver's and the waits the resolver wants on it.
  struct Watched {
    std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor;
    bool want_read = false, want_write = false;
    bool reading = false, writing = false;
  };

  static void OnSocketState(void* self, ares_socket_t fd, int readable, int writable);
  static void OnAnswer(void* self, int status, int timeouts, ares_addrinfo* result);
  void Wait(ares_socket_t fd, bool for_write);
  void Process(ares_socket_t read_fd, ares_socket_t write_fd);
  void ArmTimer();
  void TellAskers(bool found, const std::vector<uint32_t>& addresses);
  void End();

  boost::asio::io_context& context_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  const std::string key_;
  bool loop_gone_ = false;  // under the lock: its loop has shut down
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, Watched> sockets_;
  bool counted_ = false;
  bool answered_ = false;
};

std::mutex NameLookup::Resolution::mutex;
std::unordered_map<std::string, std::shared_ptr<NameLookup::Resolution>>
    NameLookup::Resolution::by_name;
std::set<NameLookup::Resolution*> NameLookup::Resolution::alive;

namespace {

// Tells the resolutions of a loop that it shuts down. Made after the loop's
// timer and socket services, so it shuts down before them.
class LoopShutdownHook : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit LoopShutdownHook(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

 private:
  void shutdown() override { NameLookup::Resolution::EndAllOf(context()); }
};

boost::asio::execution_context::id LoopShutdownHook::id;

}  // namespace

NameLookup::Resolution::Resolution(boost::asio::io_context& context, std::string key)
    : context_(context),
      timer_(std::make_unique<boost::asio::steady_timer>(context)),
      key_(std::move(key)) {
  boost::asio::use_service<LoopShutdownHook>(context);
  std::lock_guard<std::mutex> lock(mutex);
  alive.insert(this);
}

NameLookup::Resolution::~Resolution() {
  End();
  std::lock_guard<std::mutex> lock(mutex);
  alive.erase(this);
}

// The loops have stopped: nothing runs on them any more.
void NameLookup::Resolution::EndAllOf(boost::asio::execution_context& context) {
  std::vector<Resolution*> ending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (Resolution* resolution : alive) {
      if (&resolution->context_ != &context) continue;
      resolution->loop_gone_ = true;
      ending.push_back(resolution);
      const auto listed = by_name.find(resolution->key_);
      if (listed != by_name.end() && listed->second.get() == resolution) by_name.erase(listed);
    }
  }
  for (Resolution* resolution : ending) resolution->End();
}

bool InitNameLookups() { return ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; }

int NameLookup::InFlight() { return g_in_flight.load(); }

NameLookup::NameLookup(boost::asio::io_context& context, Done done)
    : context_(context), done_(std::move(done)) {}

NameLookup::~NameLookup() { Cancel(); }

// A name in flight is joined. Otherwise a resolution is opened outside the
// lock (the resolver reads its settings), then listed, unless another
// asker listed the name meanwhile, whose resolution is then joined.
std::shared_ptr<NameLookup> NameLookup::Start(boost::asio::io_context& context,
                                              const std::string& host, Done done) {
  auto lookup = std::make_shared<NameLookup>(context, std::move(done));
  const std::string key = NameKey(host);
  std::shared_ptr<Resolution> opened;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(Resolution::mutex);
      auto found = Resolution::by_name.find(key);
      if (found == Resolution::by_name.end() && opened)
        found = Resolution::by_name.emplace(key, opened).first;
      if (found != Resolution::by_name.end()) {
        found->second->askers.emplace_back(lookup.get(), lookup);
        lookup->resolution_ = found->second;
        break;
      }
    }
    opened = std::make_shared<Resolution>(context, key);
    if (!opened->Open()) return nullptr;
  }
  if (lookup->resolution_ == opened) opened->Ask(host);
  return lookup;
}

void NameLookup::Cancel() {
  done_ = nullptr;
  if (!resolution_) return;
  const std::shared_ptr<Resolution> resolution = std::move(resolution_);
  resolution->Leave(this);
}

void NameLookup::Answer(bool found, const std::vector<uint32_t>& addresses) {
  resolution_.reset();
  Done done = std::move(done_);
  if (done) done(found && !addresses.empty(), addresses);
}

bool NameLookup::Resolution::Open() {
  if (++g_in_flight > kMaxLookupsInFlight) {
    --g_in_flight;
    return false;
  }
  counted_ = true;
  ares_options options = {};
  options.sock_state_cb = &Resolution::OnSocketState;
  options.sock_state_cb_data = this;
  if (ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
    channel_ = nullptr;
    return false;  // its count ends with it
  }
  return true;
}

void NameLookup::Resolution::Ask(const std::string& host) {
  ares_addrinfo_hints hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, &Resolution::OnAnswer, this);
  if (!answered_) ArmTimer();
}

// Called on the asker's loop: the resolver's own work is ended on its loop.
void NameLookup::Resolution::Leave(NameLookup* asker) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    askers.erase(std::remove_if(askers.begin(), askers.end(),
                                [asker](const auto& a) { return a.first == asker; }),
                 askers.end());
    if (!askers.empty()) return;
    const auto listed = by_name.find(key_);
    if (listed != by_name.end() && listed->second.get() == this) by_name.erase(listed);
    if (loop_gone_) return;
  }
  boost::asio::post(context_, [self = shared_from_this()] { self->End(); });
}

// The resolver says which of its sockets it wants to hear of; (0, 0) comes
// before it closes one, which is then no longer ours to wait on.
void NameLookup::Resolution::OnSocketState(void* self, ares_socket_t fd, int readable,
                                           int writable) {
  auto* resolution = static_cast<Resolution*>(self);
  if (!readable && !writable) {
    auto found = resolution->sockets_.find(fd);
    if (found == resolution->sockets_.end()) return;
    boost::system::error_code ignored;
    found->second.descriptor->cancel(ignored);
    found->second.descriptor->release();
    resolution->sockets_.erase(found);
    return;
  }
  Watched& watched = resolution->sockets_[fd];
  if (!watched.descriptor)
    watched.descriptor =
        std::make_unique<boost::asio::posix::stream_descriptor>(resolution->context_, fd);
  watched.want_read = readable;
  watched.want_write = writable;
  if (readable) resolution->Wait(fd, false);
  if (writable) resolution->Wait(fd, true);
}

void NameLookup::Resolution::Wait(ares_socket_t fd, bool for_write) {
  Watched& watched = sockets_[fd];
  bool& waiting = for_write ? watched.writing : watched.reading;
  if (waiting) return;
  waiting = true;
  auto self = shared_from_this();
  watched.descriptor->async_wait(
      for_write ? boost::asio::posix::stream_descriptor::wait_write
                : boost::asio::posix::stream_descriptor::wait_read,
      [self, fd, for_write](const boost::system::error_code& error) {
        auto found = self->sockets_.find(fd);
        if (found == self->sockets_.end()) return;  // closed meanwhile
        (for_write ? found->second.writing : found->second.reading) = false;
        if (error || !self->channel_ || self->answered_) return;
        self->Process(for_write ? ARES_SOCKET_BAD : fd, for_write ? fd : ARES_SOCKET_BAD);
        found = self->sockets_.find(fd);
        if (found == self->sockets_.end() || !self->channel_ || self->answered_) return;
        if (for_write ? found->second.want_write : found->second.want_read)
          self->Wait(fd, for_write);
      });
}

void NameLookup::Resolution::Process(ares_socket_t read_fd, ares_socket_t write_fd) {
  ares_process_fd(channel_, read_fd, write_fd);
  if (!answered_) ArmTimer();
}

// The resolver's own time-outs (a server that does not answer, the next
// try) are kept by one timer.
void NameLookup::Resolution::ArmTimer() {
  timeval wait = {};
  if (!timer_ || !ares_timeout(channel_, nullptr, &wait)) return;
  timer_->expires_after(std::chrono::seconds(wait.tv_sec) +
                        std::chrono::microseconds(wait.tv_usec));
  auto self = shared_from_this();
  timer_->async_wait([self](const boost::system::error_code& error) {
    if (error || !self->channel_ || self->answered_) return;
    self->Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  });
}

// Called inside the resolver: the answer is handed on from the loop, once
// the resolver has returned.
void NameLookup::Resolution::OnAnswer(void* self, int status, int, ares_addrinfo* result) {
  auto* resolution = static_cast<Resolution*>(self);
  const bool found = status == ARES_SUCCESS;
  std::vector<uint32_t> addresses = AddressesOf(result);
  if (result) ares_freeaddrinfo(result);
  if (resolution->answered_ || !resolution->channel_) return;  // the channel's end
  resolution->answered_ = true;
  boost::asio::post(resolution->context_, [held = resolution->shared_from_this(), found,
                                           addresses = std::move(addresses)] {
    held->End();
    held->TellAskers(found, addresses);
  });
}

// Each asker hears the answer on its own loop; one that has left by then
// hears nothing.
void NameLookup::Resolution::TellAskers(bool found, const std::vector<uint32_t>& addresses) {
  std::vector<std::pair<NameLookup*, std::weak_ptr<NameLookup>>> told;
  {
    std::lock_guard<std::mutex> lock(mutex);
    told.swap(askers);
    const auto listed = by_name.find(key_);
    if (listed != by_name.end() && listed->second.get() == this) by_name.erase(listed);
  }
  for (const auto& asker : told) {
    std::shared_ptr<NameLookup> lookup = asker.second.lock();
    if (!lookup) continue;
    boost::asio::post(lookup->context_, [lookup, held = shared_from_this(), found, addresses] {
      if (lookup->resolution_ == held) lookup->Answer(found, addresses);
    });
  }
}

void NameLookup::Resolution::End() {
  if (channel_) {
    ares_channel channel = channel_;
    channel_ = nullptr;
    answered_ = true;
    ares_destroy(channel);  // closes its sockets through OnSocketState
  }
  for (auto& entry : sockets_) {
    boost::system::error_code ignored;
    entry.second.descriptor->cancel(ignored);
    entry.second.descriptor->release();
  }
  sockets_.clear();
  timer_.reset();
  if (counted_) {
    counted_ = false;
    --g_in_flight;
  }
}

}  // namespace pexu::exporter
