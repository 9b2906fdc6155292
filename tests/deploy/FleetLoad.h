#pragma once
// What the fleet tests send through the front, and what they check of the answers: game
// commands over a fresh connection each (as separate devices would), and a load of matches
// played by threads while a fault is injected. The load keeps a history of every move it had
// acknowledged and of every poll it had answered, with the moments they were sent and
// answered, so that a test can tell whether any poll showed a game older than a move
// acknowledged before that poll was sent.

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/wire/WireClient.h"

namespace velmora::test {

struct Player {
  std::int64_t id = 0;
  std::string token;
  std::string idText() const { return std::to_string(id); }
};

// X (0,0) O (1,0) X (0,1) O (1,1) X (0,2): X wins with the left column on turn 5.
inline constexpr int kMatchCells[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};

class Commands {
 public:
  Commands(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

  std::optional<HttpAnswer> send(const std::string& command,
                                 const std::map<std::string, std::string>& parameters,
                                 const std::string& token = "") const;
  // The answer's JSON, asserting a 200 without an "error_message".
  rapidjson::Document ok(const std::string& command,
                         const std::map<std::string, std::string>& parameters,
                         const std::string& token = "") const;

  Player addPlayer(const std::string& nickname) const;
  // A game created by x and joined by o: running, X to move at turn 1.
  std::int64_t runningGame(const Player& x, const Player& o) const;
  static std::map<std::string, std::string> move(const Player& mover, const Player& next,
                                                 std::int64_t game, int column, int row, int turn);
  rapidjson::Document poll(std::int64_t game) const;
  // A poll as the game's client makes it while an instance is failing over: an answer that
  // the front could not get through (its own "try again in a moment", 502 or 503) is polled
  // again on the next tick, a few times at most. HAProxy gives that answer when the health
  // check takes an instance out at the very moment a request's refused connection to it is
  // being moved to the next one. Any other answer is asserted as poll() does.
  rapidjson::Document pollThroughFailover(std::int64_t game) const;
  // A move sent as the game's client sends it through a failover: after the front's own "try
  // again" it is sent again, and "That turn has already been played." then means that the
  // first one landed. Any other answer but success fails the test.
  void moveThroughFailover(const Player& mover, const Player& next, std::int64_t game, int column,
                           int row, int turn) const;
  std::pair<std::optional<HttpAnswer>, bool> sendThroughFailover(
      const std::string& command, const std::map<std::string, std::string>& parameters,
      const std::string& token = "") const;

 private:
  std::string host_;
  std::uint16_t port_;
};

int currentTurnOf(const rapidjson::Document& poll);  // -1 when absent
std::string statusOf(const rapidjson::Document& poll);
std::size_t movesOf(const rapidjson::Document& poll);

// How many request lines an instance's log holds for one command on one game.
int loggedRequests(const std::string& log, const std::string& command, std::int64_t game);

// Matches played through the front by threads of their own: one mover and one poller per
// game. Each mover plays the five moves of kMatchCells, one every moveInterval; a move that got
// no clear answer (the instance died, the front gave up) is looked up with a poll and sent
// again only when it did not land. Each poller polls its game every pollInterval after the
// previous answer, as a device does.
class MatchLoad {
 public:
  struct Options {
    int games = 6;
    std::chrono::milliseconds moveInterval{600};
    std::chrono::milliseconds pollInterval{50};
    // The poller polls as the game's O player does, with its token: its polls are held by the
    // game's owner until the game changes (without one, every poll is answered at once).
    bool pollAsPlayer = false;
    // Run at the start of every thread of the load, before it opens a connection (a test
    // that talks to the front from another network namespace enters it here).
    std::function<void()> enterThread;
  };
  struct Poll {
    std::int64_t game = 0;
    std::chrono::steady_clock::time_point sent, answered;
    bool answeredOk = false;  // 200 with the game's state
    int currentTurn = 0;
    std::size_t moves = 0;
    std::string failure;  // what came instead, when not answeredOk
  };
  struct Ack {
    std::int64_t game = 0;
    int turn = 0;
    std::chrono::steady_clock::time_point answered;
  };

  MatchLoad(Commands front, Options options);
  ~MatchLoad();  // stops and joins
  MatchLoad(const MatchLoad&) = delete;
  MatchLoad& operator=(const MatchLoad&) = delete;

  // Registers two players per game and starts the games (in a thread of the load).
  void prepare();
  const std::vector<std::int64_t>& games() const { return games_; }
  // Starts the movers and pollers; stop() ends the pollers once every mover is done (or at
  // the time limit) and joins them all.
  void start();
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(120));

  // Moves acknowledged so far for a game (turns in order).
  int acknowledgedMoves(std::int64_t game) const;
  // Every poll answer that showed a game older than a move acknowledged before the poll was
  // sent, described; empty when there is none.
  std::vector<std::string> staleAnswers() const;
  // The longest time a game went without a good poll answer, from the start of the load.
  std::chrono::milliseconds longestGap(std::int64_t game) const;
  // The games' final states, each checked against the moves the load sent: described faults.
  std::vector<std::string> finalStateFaults();
  std::vector<Poll> polls() const;

 private:
  void runInThread(const std::function<void()>& body);  // a thread of the load
  void runAndWait(const std::function<void()>& body);   // the same, waited for
  void playMatch(std::size_t index);
  void pollGame(std::size_t index);

  Commands front_;
  Options options_;
  std::vector<std::int64_t> games_;
  std::vector<std::pair<Player, Player>> players_;
  std::vector<std::thread> threads_;
  std::atomic<int> moversRunning_{0};
  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  std::vector<Poll> polls_;
  std::vector<Ack> acks_;
};

}  // namespace velmora::test
