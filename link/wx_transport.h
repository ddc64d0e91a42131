#ifndef PEXU_LINK_WX_TRANSPORT_H_
#define PEXU_LINK_WX_TRANSPORT_H_

#include <wx/socket.h>

#include "link/link_steps.h"

namespace pexu {

/// pexu-remote's transport: the run's one wx socket, which moves whole
/// buffers within its own one-second limits.
class WxTransport : public Transport {
 public:
  explicit WxTransport(wxSocketBase& socket) : socket_(socket) {}
  bool Send(const uint8_t* bytes, size_t size) override {
    socket_.Write(bytes, size);
    return !socket_.Error();
  }
  bool Receive(uint8_t* bytes, size_t size) override {
    socket_.Read(bytes, size);
    return !socket_.Error();
  }

 private:
  wxSocketBase& socket_;
};

}  // namespace pexu

#endif  // PEXU_LINK_WX_TRANSPORT_H_
