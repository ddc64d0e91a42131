#ifndef PEXU_SIM_TEST_CLIENT_H_
#define PEXU_SIM_TEST_CLIENT_H_

// A bare device client for the simulator's own tests: it connects, runs the
// key exchange and moves raw requests and replies. Not the product's client.
// Beside it, the few helpers those tests share.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu::sim::test_client {

/// One TCP connection to a simulator on loopback.
class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  /// Connects to address:port, with a receive buffer of that many bytes
  /// when given; false when refused.
  bool Connect(const std::string& address, uint16_t port = kDevicePort,
               int receive_buffer = 0);
  /// Closes the connection.
  void Close();

  /// Sends the bytes as they are.
  bool Send(const std::vector<uint8_t>& bytes);
  /// Reads up to `size` bytes; fewer when the peer closes or nothing more
  /// arrives within `timeout_ms`.
  std::vector<uint8_t> Receive(size_t size, int timeout_ms = 2000);
  /// True when the peer closes the connection within `timeout_ms`.
  bool PeerClosed(int timeout_ms = 2000);

  /// Sends the key request and takes the link key from the reply,
  /// deciphered under the key text's device key. False on a short reply or
  /// a code other than 1.
  bool ExchangeKey(const std::string& key_text);
  /// Sends a request (enciphered once a link key is known) and returns the
  /// deciphered reply of `reply_size` bytes, or nothing if it did not come.
  std::optional<std::vector<uint8_t>> Transact(std::vector<uint8_t> request,
                                               size_t reply_size,
                                               int timeout_ms = 2000);
  /// Transact with a bare request for `code`, reply size from the table
  /// (16 for an unknown code).
  std::optional<std::vector<uint8_t>> Transact(CommandCode code, int timeout_ms = 2000);

  const std::optional<LinkKey>& link_key() const { return link_key_; }
  int fd() const { return fd_; }

 private:
  // The bytes of the next single read (at most `size`), empty on timeout.
  std::vector<uint8_t> ReceiveOnce(size_t size, int timeout_ms);

  int fd_ = -1;
  std::optional<LinkKey> link_key_;
};

/// A client that pipelines enciphered get_version requests to a device as
/// fast as the device takes them, reading the replies or never reading
/// them, on threads of its own until it goes.
class FloodingClient {
 public:
  /// Connects to `address`, agrees a link key under the default key and
  /// starts the flood; ok() tells whether it got that far.
  FloodingClient(const std::string& address, bool reads_replies);
  ~FloodingClient();
  FloodingClient(const FloodingClient&) = delete;
  FloodingClient& operator=(const FloodingClient&) = delete;

  bool ok() const { return ok_; }
  /// Bytes of requests the device has taken so far.
  size_t BytesSent() const { return sent_; }
  /// Bytes of replies read so far.
  size_t BytesRead() const { return read_; }

 private:
  // Sends the same enciphered requests over and over.
  void Send(std::vector<uint8_t> burst);
  // Reads and drops the replies.
  void Read();

  TestClient client_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::atomic<size_t> read_{0};
  std::thread sender_, reader_;
};

/// Waits, within a generous bound (5 s), until `done` holds.
bool Eventually(const std::function<bool()>& done);

/// A file name of the running test's own in the test folder.
std::string TestFile(const std::string& name);
/// The contents of a file, empty when it is missing.
std::string Contents(const std::string& path);

/// A request of `size` bytes with `code` in its command field.
std::vector<uint8_t> MakeRequest(CommandCode code, size_t size);
/// The field at `offset` of a message.
uint64_t Field(const std::vector<uint8_t>& message, size_t offset);

}  // namespace pexu::sim::test_client

#endif  // PEXU_SIM_TEST_CLIENT_H_
