// reference_client: the bare exchange of pexu-remote on plain POSIX sockets.
//
//   reference_client ADDR word...
//
// Connects to ADDR (a dotted IPv4 address) on port 2000, agrees the link key
// under the default key text, runs the implicit get_version (echo and
// interface version 2 checked), then one transaction per command word, each
// with its echo check, and prints what pexu-remote prints in its terse form.
// Configuration writes are not supported. Exit status 0 when every command
// completed, 255 otherwise.
//
// It is the floor pexu-remote is measured against, not a product: no
// framework, no option parser, no name look-up, one stack buffer, and stdio
// output of the same bytes. It is linked so that it loads the C library and
// nothing else (see CMakeLists.txt): no start-up spent relocating libstdc++.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/protocol.h"
#include "link/device_key.h"
#include "link/xtea.h"

using namespace pexu;

namespace {

constexpr int kFailure = 255;
constexpr int kConnectionWaitMs = 1000;
constexpr int kConnectionWaits = 10;

// Finds the row of a bare command word (queries and control commands).
const CommandInfo* FindWord(const char* word) {
  for (const CommandInfo& command : kCommands)
    if (command.kind != CommandKind::kConfigWrite && strcmp(command.word, word) == 0)
      return &command;
  return nullptr;
}

// Connects without waiting, then waits at most ten times one second for the
// outcome; the socket then blocks with a one-second limit per read and write.
int Connect(const in_addr& host) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDevicePort);
  address.sin_addr = host;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return close(fd), -1;
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    for (int wait = 0; wait < kConnectionWaits && ready == 0; ++wait)
      ready = poll(&waiting, 1, kConnectionWaitMs);
    int error = 0;
    socklen_t size = sizeof error;
    if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0)
      return close(fd), -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval second{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  return fd;
}

// Whole-buffer transfers; false on an error, a closed connection or a second
// without progress.
bool SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, bytes, size, MSG_WAITALL);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// A terse report line, built in place and written with one stdio call.
class Line {
 public:
  // Appends the value in decimal followed by `separator` (0 for none).
  void Add(uint64_t value, char separator = ' ') {
    char digits[20];
    int n = 0;
    do digits[n++] = char('0' + value % 10); while ((value /= 10) != 0);
    while (n > 0) text_[size_++] = digits[--n];
    if (separator) text_[size_++] = separator;
  }
  void Print() {
    text_[size_++] = '\n';
    fwrite(text_, 1, size_, stdout);
  }

 private:
  char text_[26 * 21 + 2];  // at most 26 numbers of at most 20 digits
  size_t size_ = 0;
};

// The terse report of a query; false only for a wrong interface version.
bool PrintTerse(CommandCode code, const MessageBuffer& reply, bool is_entry0) {
  Line line;
  auto slots = [&](size_t array_offset) {
    for (size_t i = 0; i < kSlots; ++i) line.Add(reply.Field(SlotOffset(array_offset, i)));
  };
  switch (code) {
    case kGetVersion: {
      const uint64_t version = reply.Field(field::version::kInterfaceVersion);
      if (!is_entry0) {
        line.Add(version, 0);
        line.Print();
      }
      if (version == kRequiredInterfaceVersion) return true;
      fputs("wrong interface version\n", stdout);
      return false;
    }
    case kGetInfo:
      line.Add(reply.Field(field::info::kSerialNumber));
      line.Add(reply.Field(field::info::kChannelsCount));
      line.Add(reply.Field(field::info::kOutputsCount));
      slots(field::info::kOutputNumber);
      break;
    case kGetConfigSensor:
      line.Add(reply.Field(field::sensor::kDetectionMode));
      line.Add(reply.Field(field::sensor::kMinimumAllowedPassingTimeInUs));
      line.Add(reply.Field(field::sensor::kMaximumAllowedPassingTimeIn100ms));
      line.Add(reply.Field(field::sensor::kMinimumAllowedSizeIn100um), 0);
      break;
    case kGetConfigChannels:
      for (size_t i = 0; i < kSlots; ++i)
        for (size_t array_offset : kChannelArgumentOrder)
          line.Add(reply.Field(SlotOffset(array_offset, i)));
      break;
    case kGetConfigOutputs:
      line.Add(reply.Field(field::outputs::kOutputsCount));
      for (size_t i = 0; i < kSlots; ++i) {
        line.Add(reply.Field(SlotOffset(field::outputs::kOutputNumber, i)));
        line.Add(reply.Field(SlotOffset(field::outputs::kQuantity, i)));
      }
      break;
    case kGetStatus:
      line.Add(reply.Field(field::status::kRunning) == 1 ? 1 : 0);
      line.Add(reply.Field(field::status::kSignalStengthOk) == 1 ? 1 : 0);
      line.Add(reply.Field(field::status::kLatestError));
      line.Add(reply.Field(field::status::kChannelsCount));
      slots(field::status::kChannelCount);
      line.Add(reply.Field(field::status::kOutputsCount));
      for (size_t i = 0; i < kSlots; ++i) {
        line.Add(reply.Field(SlotOffset(field::status::kOutputNumber, i)));
        line.Add(reply.Field(SlotOffset(field::status::kCount, i)));
      }
      break;
    case kGetTimer:
      line.Add(reply.Field(field::timer::kObjectDetectionTimerInUs));
      line.Add(reply.Field(field::timer::kGeneralPurposeTimerInUs), 0);
      break;
  }
  line.Print();
  return true;
}

// The result of a control command: nothing on success, the reason otherwise.
bool PrintResult(const MessageBuffer& reply) {
  static const char* const kReasons[] = {nullptr, "invalid command\n",
                                         "invalid parameter\n", "PEXU not stopped\n",
                                         "PEXU not in automatic mode\n"};
  const uint64_t result = reply.Field(field::result::kResultCode);
  if (result == 0) return true;
  fputs("ERROR: command failed: ", stdout);
  if (result < 5)
    fputs(kReasons[result], stdout);
  else
    printf("unknown error code %llu", static_cast<unsigned long long>(result));
  return false;
}

int Fail(const char* line) {
  fputs(line, stdout);
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: reference_client ADDR word...\n", stderr);
    return kFailure;
  }
  in_addr host;
  if (inet_pton(AF_INET, argv[1], &host) != 1) {
    fputs("reference_client: ADDR must be a dotted IPv4 address\n", stderr);
    return kFailure;
  }
  // The command list: entry 0 is the implicit get_version.
  const int entries = argc - 1;
  const CommandInfo* list[256];
  if (entries > 256) {
    fputs("reference_client: at most 255 command words\n", stderr);
    return kFailure;
  }
  list[0] = FindCommand(kGetVersion);
  for (int i = 1; i < entries; ++i) {
    list[i] = FindWord(argv[i + 1]);
    if (!list[i]) {
      printf("unknown command %s\n", argv[i + 1]);
      return kFailure;
    }
  }

  const int fd = Connect(host);
  if (fd < 0) return Fail("ERROR: connecting failed\n");

  MessageBuffer buffer;
  buffer.SetField(field::kCommand, kKeyRequest);
  if (!SendAll(fd, buffer.bytes, kKeyRequestSize))
    return Fail("ERROR: communication error (send key request)\n");
  if (!ReceiveAll(fd, buffer.bytes, kKeyReplySize))
    return Fail("ERROR: communication error (receive key timout)\n");
  if (buffer.Field(field::kCommand) != kKeyRequest)
    return Fail("ERROR: communication error (key expected)\n");
  uint8_t* key_bytes = buffer.bytes + field::key_reply::kLinkKey;
  DecipherBlocks(key_bytes, 16, DeviceKeyFromText(DefaultKeyText()));
  const LinkKey link_key = XteaKeyFromBytes(key_bytes);

  for (int i = 0; i < entries; ++i) {
    const CommandInfo& command = *list[i];
    buffer.SetField(field::kCommand, command.code);
    EncipherBlocks(buffer.bytes, command.request_size, link_key);
    if (!SendAll(fd, buffer.bytes, command.request_size))
      return Fail("ERROR: communication error (send command)\n");
    if (!ReceiveAll(fd, buffer.bytes, command.reply_size))
      return Fail("ERROR: communication error (receive reply timout)\n");
    DecipherBlocks(buffer.bytes, command.reply_size, link_key);
    if (buffer.Field(field::kCommand) != command.code)
      return Fail("ERROR: communication error (corrupt reply)\n");
    const bool goes_on = command.kind == CommandKind::kQuery
                             ? PrintTerse(command.code, buffer, i == 0)
                             : PrintResult(buffer);
    if (!goes_on) return kFailure;
  }
  return 0;  // like pexu-remote, the connection closes with the process
}
