/*
 * Reads one request in two reads: first the 8-byte block, whose command code gives the full size,
 * then the rest.
 */
#include "sim/request_reader.h"

namespace pexu::sim {

IoStatus ReadRequest(Connection& connection, const LinkKey* link_key,
                     std::vector<uint8_t>* request) {
  request->assign(8, 0);
  IoStatus status = connection.Read(request->data(), 8);
  if (status != IoStatus::kOk) return status;
  uint8_t head[8];
  // The head is deciphered in a copy, so `request` keeps the wire bytes and is deciphered whole
  // once it is all in.
  std::copy(request->begin(), request->end(), head);
  if (link_key) DecipherBlocks(head, 8, *link_key);
  const size_t size = RequestSizeOf(ReadField(head, field::kCommand));
  request->resize(size);
  status = connection.Read(request->data() + 8, size - 8);
  if (status != IoStatus::kOk) return status;
  if (link_key) DecipherBlocks(request->data(), size, *link_key);
  return IoStatus::kOk;
}

}  // namespace pexu::sim
