#include "exporter/probe/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/post.hpp>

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

}  // namespace

bool InitNameLookups() { return ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; }

int NameLookup::InFlight() { return g_in_flight.load(); }

NameLookup::NameLookup(boost::asio::io_context& context) : context_(context), timer_(context) {}

NameLookup::~NameLookup() { End(); }

std::shared_ptr<NameLookup> NameLookup::Start(boost::asio::io_context& context,
                                              const std::string& host, Done done) {
  if (++g_in_flight > kMaxLookupsInFlight) {
    --g_in_flight;
    return nullptr;
  }
  auto lookup = std::make_shared<NameLookup>(context);
  lookup->counted_ = true;
  ares_options options = {};
  options.sock_state_cb = &NameLookup::OnSocketState;
  options.sock_state_cb_data = lookup.get();
  if (ares_init_options(&lookup->channel_, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
    lookup->channel_ = nullptr;
    return nullptr;  // its count ends with it
  }
  lookup->done_ = std::move(done);
  ares_addrinfo_hints hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(lookup->channel_, host.c_str(), nullptr, &hints, &NameLookup::OnAnswer,
                   lookup.get());
  if (!lookup->answered_) lookup->ArmTimer();
  return lookup;
}

// The resolver says which of its sockets it wants to hear of; (0, 0) comes
// before it closes one, which is then no longer ours to wait on.
void NameLookup::OnSocketState(void* self, ares_socket_t fd, int readable, int writable) {
  auto* lookup = static_cast<NameLookup*>(self);
  if (!readable && !writable) {
    auto found = lookup->sockets_.find(fd);
    if (found == lookup->sockets_.end()) return;
    boost::system::error_code ignored;
    found->second.descriptor->cancel(ignored);
    found->second.descriptor->release();
    lookup->sockets_.erase(found);
    return;
  }
  Watched& watched = lookup->sockets_[fd];
  if (!watched.descriptor)
    watched.descriptor =
        std::make_unique<boost::asio::posix::stream_descriptor>(lookup->context_, fd);
  watched.want_read = readable;
  watched.want_write = writable;
  if (readable) lookup->Wait(fd, false);
  if (writable) lookup->Wait(fd, true);
}

void NameLookup::Wait(ares_socket_t fd, bool for_write) {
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

void NameLookup::Process(ares_socket_t read_fd, ares_socket_t write_fd) {
  ares_process_fd(channel_, read_fd, write_fd);
  if (!answered_) ArmTimer();
}

// The resolver's own time-outs (a server that does not answer, the next
// try) are kept by one timer.
void NameLookup::ArmTimer() {
  timeval wait = {};
  if (!ares_timeout(channel_, nullptr, &wait)) return;
  timer_.expires_after(std::chrono::seconds(wait.tv_sec) +
                       std::chrono::microseconds(wait.tv_usec));
  auto self = shared_from_this();
  timer_.async_wait([self](const boost::system::error_code& error) {
    if (error || !self->channel_ || self->answered_) return;
    self->Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  });
}

// Called inside the resolver: the answer is handed on from the loop, once
// the resolver has returned.
void NameLookup::OnAnswer(void* self, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<NameLookup*>(self);
  const bool found = status == ARES_SUCCESS;
  std::vector<uint32_t> addresses = AddressesOf(result);
  if (result) ares_freeaddrinfo(result);
  if (lookup->answered_ || !lookup->done_) return;  // cancelled, or the channel's end
  lookup->answered_ = true;
  boost::asio::post(lookup->context_, [held = lookup->shared_from_this(), found,
                                       addresses = std::move(addresses)] {
    Done done = std::move(held->done_);
    held->End();
    if (done) done(found && !addresses.empty(), addresses);
  });
}

void NameLookup::Cancel() {
  done_ = nullptr;
  End();
}

void NameLookup::End() {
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
  timer_.cancel();
  if (counted_) {
    counted_ = false;
    --g_in_flight;
  }
}

}  // namespace pexu::exporter
