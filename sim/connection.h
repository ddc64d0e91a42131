#ifndef PEXU_SIM_CONNECTION_H_
#define PEXU_SIM_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/xtea.h"
#include "sim/request_assembler.h"
#include "sim/sim_options.h"

namespace pexu::sim {

/// One accepted, non-blocking socket of a device, driven by an event loop:
/// it gathers the incoming messages and sends the replies, shaped on the
/// wire as the faults say (delayed, split with gaps, surplus bytes after a
/// reply, the key reply cut short).
class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  using ReceivedFn = std::function<void(const uint8_t* data, size_t size)>;

  /// How the connection stands after a step.
  enum class Status { kOpen, kClosed };
  /// Where the exchange is.
  enum class Phase { kKeyRequest, kRequests, kSilent };

  /// Takes ownership of `fd`; `on_received` (may be empty) sees every byte
  /// read. Starts at the key request, or at the requests when plain.
  Connection(int fd, size_t index, bool plain, const Faults& faults,
             ReceivedFn on_received);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  size_t index() const { return index_; }
  Phase phase() const { return phase_; }
  /// Requests received so far on this connection (the key request is not one).
  int requests() const { return requests_; }
  const RequestAssembler& message() const { return assembler_; }

  /// Reads what has arrived, up to the end of the next message (when
  /// silent, one piece of what it drops). kOpen with `*complete` set when a
  /// whole message is in (see message()).
  Status Receive(bool* complete);
  /// Waits for the next request under `link_key` (null when plain); the
  /// key must outlive the connection.
  void ExpectRequest(const LinkKey* link_key);

  /// Queues the key reply, cut to the faults' byte count, to be sent at
  /// `due`; when cut, the connection then only reads and drops.
  void SendKeyReply(std::vector<uint8_t> reply, Clock::time_point due);
  /// Queues the reply to the current request, surplus bytes appended when
  /// it is the request the faults name, to be sent from `due` on; the
  /// connection ends once it is out when the faults close after it.
  void SendReply(std::vector<uint8_t> reply, Clock::time_point due);
  /// Sends what is due at `now`; kClosed when the peer is gone, or when
  /// the reply just sent is the last one the faults allow.
  Status Flush(Clock::time_point now);

  /// True while a reply is queued: no new request is read meanwhile.
  bool Sending() const { return sent_ < out_.size(); }
  /// True when the socket's buffer is full and the rest waits for room.
  bool WaitingForRoom() const { return Sending() && blocked_; }
  /// When the next piece of the reply is due, or when the peer has been
  /// idle too long.
  Clock::time_point Deadline() const;

 private:
  // Queues bytes to go out in pieces from `due` on.
  void Queue(std::vector<uint8_t> bytes, Clock::time_point due);

  int fd_;
  size_t index_;
  const Faults& faults_;
  ReceivedFn on_received_;
  Phase phase_;
  int requests_ = 0;
  RequestAssembler assembler_;
  std::vector<uint8_t> out_;       // the reply being sent
  size_t sent_ = 0;                // bytes of out_ already sent
  size_t piece_end_ = 0;           // end of the piece being sent
  bool blocked_ = false;           // the last send found no room
  bool silent_after_send_ = false; // the key reply was cut
  bool close_after_send_ = false;  // the faults end the connection after this reply
  Clock::time_point due_;          // when the next piece may go
  Clock::time_point last_activity_;
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_CONNECTION_H_
