#include "exporter/probe/device_sessions.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace pexu::exporter {

/// One session with a device: the exchange it runs and the probes waiting
/// for its result.
struct DeviceSession {
  uint64_t key = 0;
  const void* question = nullptr;
  std::shared_ptr<Exchange> exchange;
  std::vector<std::shared_ptr<Seat>> members;
  bool closing = false;  // no one waits for it any more: cancelled, joined by none
};

namespace {

// Calls the seat's `delivered`, once, unless its probe has ended.
void CallDelivered(Seat& seat, const ProbeResult& result) {
  Seat::Delivered delivered = std::move(seat.delivered);
  seat.delivered = nullptr;
  if (delivered) delivered(result);
}

// Hands the session's result to a probe, on the probe's loop.
void Deliver(const std::shared_ptr<Seat>& seat, boost::asio::io_context& here,
             const ProbeResult& result) {
  if (seat->loop == &here) return CallDelivered(*seat, result);
  boost::asio::post(*seat->loop, [seat, result] { CallDelivered(*seat, result); });
}

}  // namespace

void DeviceSessions::SeatAt(const std::shared_ptr<Seat>& seat,
                            const std::shared_ptr<DeviceSession>& session) {
  seat->session_ = session.get();
  session->members.push_back(seat);
}

uint64_t DeviceKeyOf(uint32_t address, uint16_t port) { return uint64_t(address) << 16 | port; }

DeviceSessions& DeviceSessions::Shared() {
  // Never destroyed: sessions may outlive main's loops at exit.
  static DeviceSessions* const sessions = new DeviceSessions;
  return *sessions;
}

DeviceSessions::Admission DeviceSessions::Ask(uint64_t key, const std::shared_ptr<Seat>& seat) {
  std::shared_ptr<DeviceSession> started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seat->key_ = key;
    Device& device = devices_[key];
    for (const std::shared_ptr<DeviceSession>& session : device.sessions) {
      if (session->closing || session->question != seat->question) continue;
      seat->joined = true;
      SeatAt(seat, session);
      return Admission::kJoined;
    }
    if (device.open >= seat->limit) {
      seat->queued_ = seat->waited = true;
      seat->asked_ = Clock::now();
      device.queue.push_back(seat);
      return Admission::kWaiting;
    }
    ++device.open;
    started = std::make_shared<DeviceSession>();
    started->key = key;
    started->question = seat->question;
    started->exchange = seat->exchange;
    SeatAt(seat, started);
    device.sessions.push_back(started);
  }
  Run(started);
  return Admission::kStarted;
}

void DeviceSessions::Run(const std::shared_ptr<DeviceSession>& session) {
  session->exchange->Start(
      [this, session](const ProbeResult& result) { End(session, result); });
}

// The session's exchange has ended: its probes get the result, and the
// device's turn passes to the first probe queued.
void DeviceSessions::End(const std::shared_ptr<DeviceSession>& session,
                         const ProbeResult& result) {
  std::vector<std::shared_ptr<Seat>> members;
  std::shared_ptr<DeviceSession> next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = devices_.find(session->key);
    Device& device = found->second;
    device.sessions.erase(std::find(device.sessions.begin(), device.sessions.end(), session));
    members = std::move(session->members);
    for (const std::shared_ptr<Seat>& seat : members) seat->session_ = nullptr;
    --device.open;
    next = NextTurn(device, session->key);
    Forget(found);
  }
  boost::asio::io_context& here = session->exchange->loop();
  for (const std::shared_ptr<Seat>& seat : members) Deliver(seat, here, result);
  if (next) boost::asio::post(next->exchange->loop(), [this, next] { Run(next); });
}

// The first queued probe's session, when the device has room for it, with
// every queued probe of the same question joining it.
std::shared_ptr<DeviceSession> DeviceSessions::NextTurn(Device& device, uint64_t key) {
  if (device.queue.empty() || device.open >= device.queue.front()->limit) return nullptr;
  const Clock::time_point now = Clock::now();
  auto session = std::make_shared<DeviceSession>();
  session->key = key;
  session->question = device.queue.front()->question;
  session->exchange = device.queue.front()->exchange;
  for (auto seat = device.queue.begin(); seat != device.queue.end();) {
    if ((*seat)->question != session->question) {
      ++seat;
      continue;
    }
    (*seat)->queued_ = false;
    (*seat)->wait = now - (*seat)->asked_;
    (*seat)->joined = !session->members.empty();
    SeatAt(*seat, session);
    seat = device.queue.erase(seat);
  }
  ++device.open;
  device.sessions.push_back(session);
  return session;
}

const char* DeviceSessions::Leave(const std::shared_ptr<Seat>& seat) {
  std::shared_ptr<Exchange> cancel;
  const char* step = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seat->queued_) {
      const auto found = devices_.find(seat->key_);
      auto& queue = found->second.queue;
      queue.erase(std::find(queue.begin(), queue.end(), seat));
      seat->queued_ = false;
      seat->wait = Clock::now() - seat->asked_;
      Forget(found);
      return kDeviceBusyStep;
    }
    DeviceSession* session = seat->session_;
    if (!session) return nullptr;
    seat->session_ = nullptr;
    auto& members = session->members;
    members.erase(std::find(members.begin(), members.end(), seat));
    step = session->exchange->Step();
    if (members.empty() && !session->closing) {
      session->closing = true;
      cancel = session->exchange;
    }
  }
  // Cancelled, the exchange ends, which passes the turn on.
  if (cancel && &cancel->loop() == seat->loop)
    cancel->Cancel();
  else if (cancel)
    boost::asio::post(cancel->loop(), [cancel] { cancel->Cancel(); });
  return step;
}

size_t DeviceSessions::DevicesInUse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

// Drops the device's entry once nothing is open or queued.
void DeviceSessions::Forget(std::unordered_map<uint64_t, Device>::iterator device) {
  if (device->second.open == 0 && device->second.queue.empty()) devices_.erase(device);
}

}  // namespace pexu::exporter
