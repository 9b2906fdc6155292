/*
 * Drives one blocking IPv4 connection at a time and turns the bytes that come back into HttpAnswer
 * values. A command is written as JSON, percent-encoded into a target and sent by get(), which
 * connects on demand and then reads one answer. Bytes received beyond that answer stay in pending_
 * for the next readAnswer(), so answers come out in the order they arrive. fd_ is -1 whenever
 * there is no connection.
 */
#include "WireClient.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <thread>

namespace velmora::test {

rapidjson::Document HttpAnswer::json() const {
  rapidjson::Document document;
  document.Parse(body.c_str());
  return document;
}

WireClient::WireClient(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

WireClient::~WireClient() { close(); }

bool WireClient::connect() {
  // Drops the old socket and any unread bytes, so that an answer from an earlier connection cannot
  // be taken for one from the new.
  close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  // Only a dotted numeric address passes; a host name such as "localhost" gives false.
  if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) return false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  ++connections_;
  // Without TCP_NODELAY the kernel may hold back a small write until earlier bytes are
  // acknowledged, which would blur the timing of requests sent in pieces.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

void WireClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool WireClient::sendRaw(std::string_view bytes) {
  if (fd_ < 0 && !connect()) return false;
  // send() may take only part of the bytes, so the rest is offered again. On failure some of them
  // may already have gone out.
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole test process.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<HttpAnswer> WireClient::readAnswer(std::chrono::milliseconds timeout, bool withoutBody) {
  if (fd_ < 0) return std::nullopt;
  // One deadline covers header and body together, so a server that trickles bytes cannot stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool peerClosed = false;
  // Reads more bytes into pending_; false on time-out, close or error.
  auto fill = [&]() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      peerClosed = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  };

  std::size_t headerEnd;
  // On a time-out here the partial header stays in pending_, and a later call can go on from it.
  while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  HttpAnswer answer;
  std::string head = pending_.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  std::size_t space = statusLine.find(' ');
  if (space == std::string::npos) return std::nullopt;
  // For "HTTP/1.1 200 OK" the space is at 8, and atoi reads "200" and stops at the next space.
  answer.status = std::atoi(statusLine.c_str() + space + 1);
  answer.statusLine = statusLine;
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The last field has no line end of its own, because head was cut just before the blank line.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
      // A repeated field keeps only its last value.
      answer.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    at = end + 2;
  }
  pending_.erase(0, headerEnd + 4);

  std::string length = answer.header("content-length");
  if (withoutBody) {
    // nothing follows the header fields
  } else if (!length.empty()) {
    std::size_t size = std::stoul(length);
    while (pending_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    answer.body = pending_.substr(0, size);
    pending_.erase(0, size);
  } else {
    // Without a length the body runs up to the close, so running out of time first means the
    // answer is incomplete.
    while (fill()) {
    }
    if (!peerClosed) return std::nullopt;
    answer.body = pending_;
    pending_.clear();
  }
  // Letting go of the socket here makes the next request open a new connection.
  if (answer.header("connection") == "close") {
    ::close(fd_);
    fd_ = -1;
  }
  return answer;
}

bool WireClient::waitUntilAcknowledged(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    // The bytes in the send queue: those not yet sent plus those sent but not acknowledged.
    int queued = 0;
    // The queue is read before the deadline is checked, so even a zero time-out looks once.
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool WireClient::waitForClose(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    // A close makes the socket readable with 0 bytes; a reset gives an error and counts as closed
    // too.
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      close();
      return true;
    }
    return false;  // the server sent something instead
  }
}

std::optional<HttpAnswer> WireClient::get(const std::string& target, const std::map<std::string, std::string>& headers) {
  if (fd_ < 0 && !connect()) return std::nullopt;
  // The target goes in unencoded, so the caller must have escaped it already.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  if (!sendRaw(request)) return std::nullopt;
  return readAnswer();
}

std::optional<HttpAnswer> WireClient::command(const std::string& command,
                                              const std::map<std::string, std::string>& parameters,
                                              const std::string& token) {
  std::map<std::string, std::string> headers;
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return get(gameTarget(requestJson(command, parameters)), headers);
}

std::string urlencode(std::string_view text) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the table index within 0 to 15 for values above 0x7F. For example '{' is
  // 0x7B and becomes "%7B"; a space becomes "%20", not '+'.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string requestJson(const std::string& command, const std::map<std::string, std::string>& parameters) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("command");
  writer.String(command.c_str(), static_cast<rapidjson::SizeType>(command.size()));
  writer.Key("parameters");
  writer.StartObject();
  // Every value is written as a JSON string, numbers included: turn 1 goes out as "turn":"1". The
  // map's own ordering gives the key order.
  for (const auto& [name, value] : parameters) {
    writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string gameTarget(std::string_view json) { return "/QuorvixServer/hola.data?params=" + urlencode(json); }

}  // namespace velmora::test
