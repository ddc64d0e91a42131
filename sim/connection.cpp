/*
 * Serves one client socket through three phases: a key request unless plain, then requests, then
 * silence after a truncated key reply. Receive feeds the assembler until a message is complete and
 * stops reading while a reply is pending; SendKeyReply and SendReply apply the faults and queue
 * one reply, which Flush sends from its due time, in pieces when splitting is on. Deadline tells
 * the caller when Flush is next due, or when the peer counts as idle. ExpectRequest moves a keyed
 * connection into the requests phase. A would-block result is treated as nothing to do yet, so the
 * socket is used non-blocking.
 */
#include "sim/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pexu::sim {
namespace {

// A peer that lets a read or a write wait this long is taken as gone, so
// that it cannot keep the device from the next client for ever.
constexpr std::chrono::milliseconds kIdleLimit(30000);

// True when a failed socket call only found nothing to do right now.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

Connection::Connection(int fd, size_t index, bool plain, const Faults& faults,
                       ReceivedFn on_received)
    : fd_(fd),
      index_(index),
      faults_(faults),
      on_received_(std::move(on_received)),
      phase_(plain ? Phase::kRequests : Phase::kKeyRequest),
      last_activity_(Clock::now()) {
  // In plain mode there is no key exchange, so requests are read from the start without a link
  // key.
  if (plain)
    assembler_.ExpectRequest(nullptr);
  else
    assembler_.ExpectKeyRequest();
}

// The connection owns the descriptor and closes it when destroyed.
Connection::~Connection() { ::close(fd_); }

void Connection::ExpectRequest(const LinkKey* link_key) {
  phase_ = Phase::kRequests;
  assembler_.ExpectRequest(link_key);
}

Connection::Status Connection::Receive(bool* complete) {
  *complete = false;
  // No new bytes are read while a reply is pending, so one request is answered before the next is
  // assembled.
  while (!Sending()) {
    uint8_t scrap[4096];
    const bool dropping = phase_ == Phase::kSilent;
    uint8_t* into = dropping ? scrap : assembler_.Space();
    const size_t room = dropping ? sizeof scrap : assembler_.Wanted();
    const ssize_t n = ::recv(fd_, into, room, 0);
    if (n == 0) return Status::kClosed;
    if (n < 0) {
      if (errno == EINTR) continue;
      return WouldBlock() ? Status::kOpen : Status::kClosed;
    }
    last_activity_ = Clock::now();
    if (on_received_) on_received_(into, size_t(n));
    if (dropping) return Status::kOpen;  // one piece per call: the rest can wait
    assembler_.Received(size_t(n));
    if (assembler_.Complete()) {
      if (phase_ == Phase::kRequests) ++requests_;
      *complete = true;
      return Status::kOpen;
    }
  }
  return Status::kOpen;
}

void Connection::SendKeyReply(std::vector<uint8_t> reply, Clock::time_point due) {
  if (reply.size() > faults_.key_reply_bytes) {
    reply.resize(faults_.key_reply_bytes);
    silent_after_send_ = true;
  }
  Queue(std::move(reply), due);
}

void Connection::SendReply(std::vector<uint8_t> reply, Clock::time_point due) {
  if (requests_ == faults_.surplus_after_request)
    reply.insert(reply.end(), faults_.surplus.begin(), faults_.surplus.end());
  // requests_ counts only completed requests, so with close_after_reply 2 the socket closes once
  // the second reply is flushed.
  close_after_send_ = requests_ == faults_.close_after_reply;
  Queue(std::move(reply), due);
}

void Connection::Queue(std::vector<uint8_t> bytes, Clock::time_point due) {
  out_ = std::move(bytes);
  sent_ = 0;
  piece_end_ = 0;
  blocked_ = false;
  due_ = due;
  // An empty reply never reaches the end of Flush, so the silent phase is entered here instead.
  if (out_.empty() && silent_after_send_) phase_ = Phase::kSilent;
}

Connection::Status Connection::Flush(Clock::time_point now) {
  while (Sending()) {
    if (now < due_) return Status::kOpen;
    // A new piece starts once the last is fully sent; 12 bytes with a piece size of 5 go as 5, 5
    // and 2.
    if (piece_end_ <= sent_) {
      const size_t piece = faults_.split_piece_bytes ? faults_.split_piece_bytes : out_.size();
      piece_end_ = sent_ + std::min(piece, out_.size() - sent_);
    }
    const ssize_t n = ::send(fd_, out_.data() + sent_, piece_end_ - sent_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!WouldBlock()) return Status::kClosed;
      blocked_ = true;
      return Status::kOpen;
    }
    blocked_ = false;
    last_activity_ = now;
    sent_ += size_t(n);
    if (sent_ == piece_end_ && Sending() && faults_.split_piece_bytes)
      due_ = now + std::chrono::milliseconds(faults_.split_gap_ms);
  }
  out_.clear();
  sent_ = piece_end_ = 0;
  if (silent_after_send_) phase_ = Phase::kSilent;
  return close_after_send_ ? Status::kClosed : Status::kOpen;
}

Connection::Clock::time_point Connection::Deadline() const {
  // While the socket is full, the idle limit is used instead of the past due time, so the caller
  // does not spin.
  if (Sending() && !blocked_) return due_;
  return last_activity_ + kIdleLimit;
}

}  // namespace pexu::sim
