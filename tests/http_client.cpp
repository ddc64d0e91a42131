/*
 * Sends one HTTP/1.0 request over a fresh TCP connection and reads until the server closes or the
 * deadline passes, then splits the bytes into status, head, body and content type. HttpRequest
 * builds and sends the request, then passes the raw reply to ParseReply; any failure before the
 * read leaves status 0.
 */
#include "tests/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace pexu::test {
namespace {

// The steady clock keeps the deadline unaffected by changes of the wall clock.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Splits the raw reply into status, content type and body.
void ParseReply(const std::string& raw, HttpReply* reply) {
  const size_t head_end = raw.find("\r\n\r\n");
  // A reply without the "HTTP/1." prefix or without a blank line after the head stays unparsed, so
  // status stays 0.
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return;
  // The status is the number after the first blank: "HTTP/1.0 200 OK" gives 200.
  reply->status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  reply->head = raw.substr(0, head_end + 2);
  reply->body = raw.substr(head_end + 4);
  // Header lines start after the status line and end at head_end, the CRLF that closes the last
  // header line.
  size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    if (strncasecmp(line.c_str(), "Content-Type: ", 14) == 0) reply->content_type = line.substr(14);
    at = end + 2;
  }
}

}  // namespace

HttpReply HttpRequest(const std::string& address, int port, const std::string& method,
                      const std::string& path, const std::vector<std::string>& headers,
                      double timeout_seconds) {
  HttpReply reply;
  const double start = Now();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return reply;
  }
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: " + address + "\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  // A POST carries no body, so it declares a length of zero.
  if (method == "POST") request += "Content-Length: 0\r\n";
  request += "\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    close(fd);
    return reply;
  }
  std::string raw;
  char chunk[16384];
  for (;;) {
    // The remaining time is recomputed each round, so timeout_seconds bounds the whole read rather
    // than each wait; what arrived before the deadline is still parsed.
    const int left_ms = int((start + timeout_seconds - Now()) * 1000);
    pollfd wait = {fd, POLLIN, 0};
    if (left_ms <= 0 || poll(&wait, 1, left_ms) <= 0) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(chunk, size_t(n));
  }
  close(fd);
  reply.seconds = Now() - start;
  ParseReply(raw, &reply);
  return reply;
}

}  // namespace pexu::test
