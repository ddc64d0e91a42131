#ifndef PEXU_TESTS_HTTP_CLIENT_H_
#define PEXU_TESTS_HTTP_CLIENT_H_

// A tiny HTTP/1.0 client for the tests: one request per connection, the
// whole reply read until the server closes.

#include <string>
#include <vector>

namespace pexu::test {

struct HttpReply {
  int status = 0;  // 0: no reply
  std::string content_type;
  std::string body;
  std::string head;  // the status line and header lines, each ending in CRLF
  double seconds = 0;  // from connect to the end of the reply
};

/// Sends `method path` with the extra header lines (e.g. "Name: value") to
/// address:port and reads the reply; gives up after `timeout_seconds`.
HttpReply HttpRequest(const std::string& address, int port, const std::string& method,
                      const std::string& path, const std::vector<std::string>& headers = {},
                      double timeout_seconds = 30);

}  // namespace pexu::test

#endif  // PEXU_TESTS_HTTP_CLIENT_H_
