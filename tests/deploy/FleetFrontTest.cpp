// What the fleet's front keeps of its players: a failed request is logged as its method and
// path, never with the query that carries a log-in's password digest, and the fleet's logs are
// readable by the fleet's user alone.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/wire/WireClient.h"
#include "support/FleetProcess.h"
#include "support/ScriptedHttpServer.h"

namespace velmora::test {
namespace {

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned modeOf(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0u;
}

// Sends the request and resets the connection at once, as a client that goes away does.
void sendAndReset(const std::string& host, std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the front has it, the instance not yet answered
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

TEST(FleetFront, AnAbortedLogInIsLoggedWithoutItsDigestAndTheLogsAreTheFleetsAlone) {
  const std::string host = ScriptedHttpServer::nextLoopbackAddress();
  FleetProcess::Options options;
  options.script = std::filesystem::path(VELMORA_SOURCE_ROOT) / "scripts/fleet";
  options.serverBinary = VELMORA_SERVER_BIN;
  options.instances = 2;
  options.listen = host + ":8080";
  FleetProcess fleet(options);

  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::string target =
      gameTarget(requestJson("logIn", {{"nickname", "somebody"}, {"pass", digest}}));
  // The client goes before the answer comes (a phone losing its signal): the front logs the
  // request as one that failed.
  for (int i = 0; i < 3; ++i) sendAndReset(host, 8080, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::filesystem::path log = fleet.dataDir() / "logs" / "front.log";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((text = readFile(log)).find("hola.data") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(text.find("\"GET /QuorvixServer/hola.data HTTP/1.1\""), std::string::npos)
      << "the aborted request is not logged:\n" << text;
  for (const char* secret : {"params", "pass", digest.c_str()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the front's log:\n" << text;
  }

  EXPECT_EQ(modeOf(fleet.dataDir() / "logs"), 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(fleet.dataDir() / "logs")) {
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
  }
  EXPECT_TRUE(fleet.stop().exitedWith(0)) << fleet.output();
}

}  // namespace
}  // namespace velmora::test
