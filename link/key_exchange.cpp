#include "link/key_exchange.h"

#include "device/output.h"

namespace pexu {

bool ExchangeLinkKey(wxSocketBase& socket, MessageBuffer& buffer,
                     const DeviceKey& device_key, LinkKey& link_key) {
  if (OutputFailed()) return false;  // a lost line: nothing more goes out
  buffer.SetField(field::kCommand, kKeyRequest);
  socket.Write(buffer.bytes, kKeyRequestSize);
  if (socket.Error()) {
    Print("ERROR: communication error (send key request)\n");
    return false;
  }
  socket.Read(buffer.bytes, kKeyReplySize);
  if (socket.Error()) {
    Print("ERROR: communication error (receive key timout)\n");
    return false;
  }
  if (buffer.Field(field::kCommand) != kKeyRequest) {
    Print("ERROR: communication error (key expected)\n");
    return false;
  }
  uint8_t key_bytes[16];
  memcpy(key_bytes, buffer.bytes + field::key_reply::kLinkKey, sizeof key_bytes);
  DecipherBlocks(key_bytes, sizeof key_bytes, device_key);
  link_key = XteaKeyFromBytes(key_bytes);
  return true;
}

}  // namespace pexu
