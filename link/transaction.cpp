#include "link/transaction.h"

#include "device/output.h"

namespace pexu {

bool RunTransaction(wxSocketBase& socket, const LinkKey* link_key, MessageBuffer& buffer,
                    CommandCode code, size_t request_size, size_t reply_size) {
  if (OutputFailed()) return false;  // a lost line: nothing more goes out
  if (link_key) EncipherBlocks(buffer.bytes, request_size, *link_key);
  socket.Write(buffer.bytes, request_size);
  if (socket.Error()) {
    Print("ERROR: communication error (send command)\n");
    return false;
  }
  socket.Read(buffer.bytes, reply_size);
  if (socket.Error()) {
    Print("ERROR: communication error (receive reply timout)\n");
    return false;
  }
  if (link_key) DecipherBlocks(buffer.bytes, reply_size, *link_key);
  if (buffer.Field(field::kCommand) != code) {
    Print("ERROR: communication error (corrupt reply)\n");
    return false;
  }
  return true;
}

}  // namespace pexu
