// A fleet split by the network: PostgreSQL, the front (HAProxy with deploy/haproxy.cfg) and
// three instances each in a network namespace of its own, on one bridge, while six matches are
// played through the front. One link of a game's owner is cut with nftables (everything
// dropped, as a dead cable or a lost route would), held for a few seconds and healed. Within a
// few seconds of the cut the owner's game is answered again by another instance, no poll ever
// shows a game older than a move acknowledged before the poll was sent, and the games end
// holding exactly the moves that were sent. Needs root; skipped where namespaces cannot be made.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deploy/FleetLoad.h"
#include "support/NetworkLab.h"
#include "support/PostgresServer.h"
#include "support/ServerProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 8080;  // every node has its own addresses, so the ports agree

class FleetPartitions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = NetworkLab::unavailable()) GTEST_SKIP() << *why;
    lab_ = std::make_unique<NetworkLab>();
    lab_->addNode("db", "10.77.0.2");
    lab_->addNode("front", "10.77.0.3");
    for (int i = 1; i <= 3; ++i) lab_->addNode(instanceNode(i - 1), "10.77.0.1" + std::to_string(i));

    PostgresServer::Options database;
    database.durable = true;
    database.launcher = {NetworkLab::kIp};
    for (const std::string& arg : lab_->inNode("db", {})) database.launcher.push_back(arg);
    database.listenAddresses = lab_->address("db");
    database.trustedNetwork = "10.77.0.0/24";
    database.settings = {"idle_in_transaction_session_timeout=10s"};  // as scripts/fleet runs it
    pg_ = std::make_unique<PostgresServer>(database);
    PostgresServer::execute(pg_->uri("postgres"), "CREATE DATABASE fleet");
    const std::string uri = "postgresql://postgres@" + lab_->address("db") + ":5432/fleet";

    dir_ = std::make_unique<TempDir>("velmora-partitions");
    std::string servers;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string node = instanceNode(i);
      const std::string listen = lab_->address(node) + ":" + std::to_string(kPort);
      Subprocess::Options options;
      options.program = NetworkLab::kIp;
      // One after the other: the first creates the shared secret file, the others read it.
      options.args = lab_->inNode(
          node, {VELMORA_SERVER_BIN, "--listen", listen, "--db", uri, "--secret-file",
                 (*dir_ / "fleet.secret").string(), "--threads", "2", "--opponent-timer-limit", "120"});
      options.unsetEnv = {"VELMORA_LISTEN", "VELMORA_DB", "VELMORA_SECRET_FILE", "VELMORA_THREADS",
                          "VELMORA_LOG_LEVEL", "VELMORA_QUIET"};
      options.outputFile = *dir_ / (node + ".log");
      instances_.push_back(std::make_unique<Subprocess>(options));
      const auto deadline = Clock::now() + 60s;
      while (instances_.back()->output().find("listening on") == std::string::npos) {
        ASSERT_TRUE(instances_.back()->running()) << instances_.back()->output();
        ASSERT_LT(Clock::now(), deadline) << instances_.back()->output();
        std::this_thread::sleep_for(20ms);
      }
      servers += "    server " + node + " " + listen + "\n";
    }

    // The front as scripts/fleet makes it: the deployed file with one server line per instance.
    const std::filesystem::path config = *dir_ / "front.cfg";
    std::ofstream(config) << readFile(std::filesystem::path(VELMORA_SOURCE_ROOT) / "deploy/haproxy.cfg")
                          << servers;
    Subprocess::Options front;
    front.program = NetworkLab::kIp;
    front.args = lab_->inNode("front", {"/usr/sbin/haproxy", "-db", "-f", config.string()});
    front.env = {{"VELMORA_FRONT_LISTEN", "127.0.0.1:" + std::to_string(kPort)},
                 {"VELMORA_FRONT_ERRORS", std::string(VELMORA_SOURCE_ROOT) + "/deploy/errors"}};
    front.outputFile = *dir_ / "front.log";
    front_ = std::make_unique<Subprocess>(front);
    inFront([&] {
      const auto deadline = Clock::now() + 30s;
      auto ready = [&] {
        if (httpGetStatus("127.0.0.1", kPort, "/healthz", 1s) != 200) return false;
        for (std::size_t i = 0; i < 3; ++i)
          if (httpGetStatus(lab_->address(instanceNode(i)), kPort, "/healthz", 1s) != 200) return false;
        return true;
      };
      while (!ready()) {
        ASSERT_LT(Clock::now(), deadline) << readFile(*dir_ / "front.log");
        std::this_thread::sleep_for(50ms);
      }
    });
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(1s);  // the front's first health checks of every instance
  }

  void TearDown() override {
    if (::testing::Test::HasFailure() && dir_) {
      std::cout << "--- front\n" << readFile(*dir_ / "front.log");
      for (std::size_t i = 0; i < instances_.size(); ++i)
        std::cout << "--- " << instanceNode(i) << "\n" << instances_[i]->output();
    }
    front_.reset();
    instances_.clear();
    pg_.reset();
    lab_.reset();
  }

  static std::string instanceNode(std::size_t index) { return "instance" + std::to_string(index + 1); }

  // Runs body in a thread inside the front's namespace, where the front listens on loopback.
  void inFront(const std::function<void()>& body) {
    std::thread thread([&] {
      lab_->enter("front");
      body();
    });
    thread.join();
  }

  // The instance that answered every poll of the game, from the instances' request lines.
  std::optional<std::size_t> ownerOf(std::int64_t game) {
    inFront([&] {
      Commands front("127.0.0.1", kPort);
      for (int i = 0; i < 4; ++i) front.poll(game);
    });
    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      if (loggedRequests(instances_[i]->output(), "getGameData", game) == 0) continue;
      EXPECT_FALSE(owner) << "game " << game << " was answered by two instances";
      owner = i;
    }
    return owner;
  }

  // Six matches; once the first game's owner has acknowledged two of its moves, the owner's
  // link to `peer` is cut for six seconds, then healed, and the matches are played to the end.
  // Within five seconds of the cut a poll of that game is answered again.
  void playThroughACut(const std::string& peer, NetworkLab::Cut how = NetworkLab::Cut::Drop) {
    MatchLoad::Options options;
    options.games = 6;
    options.enterThread = [this] { lab_->enter("front"); };
    MatchLoad load(Commands("127.0.0.1", kPort), options);
    load.prepare();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::int64_t game = load.games().front();
    const std::optional<std::size_t> owner = ownerOf(game);
    ASSERT_TRUE(owner) << "no instance logged the polls of game " << game;
    const std::string victim = instanceNode(*owner);

    load.start();
    const auto started = Clock::now();
    while (load.acknowledgedMoves(game) < 2) {
      ASSERT_LT(Clock::now() - started, 30s) << "the match does not go on";
      std::this_thread::sleep_for(10ms);
    }
    // A refusal is the peer's answer, so it is set up at the peer.
    auto [at, from] = how == NetworkLab::Cut::Refuse ? std::pair(peer, victim) : std::pair(victim, peer);
    lab_->cut(at, from, how);
    const Clock::time_point cutAt = Clock::now();
    std::this_thread::sleep_for(6s);
    lab_->heal(at, from);
    load.stop();

    for (const std::string& stale : load.staleAnswers()) ADD_FAILURE() << stale;
    for (const std::string& fault : load.finalStateFaults()) ADD_FAILURE() << fault;
    // Answered again within a few seconds: the first good answer to a poll sent after the cut.
    std::optional<Clock::duration> answeredAfter;
    for (const MatchLoad::Poll& poll : load.polls()) {
      if (poll.game != game || !poll.answeredOk || poll.sent < cutAt) continue;
      answeredAfter = poll.answered - cutAt;
      break;
    }
    ASSERT_TRUE(answeredAfter) << "game " << game << " was never answered after the cut";
    EXPECT_LT(*answeredAfter, 5s) << "game " << game << " went unanswered after its owner's cut";
    std::cout << "game " << game << " answered "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*answeredAfter).count()
              << " ms after its owner was cut from " << peer << "\n";
  }

  std::unique_ptr<NetworkLab> lab_;
  std::unique_ptr<PostgresServer> pg_;
  std::unique_ptr<TempDir> dir_;
  std::vector<std::unique_ptr<Subprocess>> instances_;
  std::unique_ptr<Subprocess> front_;
};

TEST_F(FleetPartitions, AnOwnerCutOffFromTheDatabaseLeavesItsGamesToAnotherInstance) {
  playThroughACut("db");
}

// The owner's connections to the database are refused at once, so it answers 503 itself
// instead of hanging: an instance that answers, but cannot serve, must leave the rotation too.
TEST_F(FleetPartitions, AnOwnerThatTheDatabaseRefusesLeavesItsGamesToAnotherInstance) {
  playThroughACut("db", NetworkLab::Cut::Refuse);
}

TEST_F(FleetPartitions, AnOwnerCutOffFromTheFrontLeavesItsGamesToAnotherInstance) {
  playThroughACut("front");
}

}  // namespace
}  // namespace velmora::test
