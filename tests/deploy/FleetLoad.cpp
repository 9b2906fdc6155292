#include "deploy/FleetLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

namespace velmora::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// [SECTION] Commands

std::optional<HttpAnswer> Commands::send(const std::string& command,
                                         const std::map<std::string, std::string>& parameters,
                                         const std::string& token) const {
  // A client is built for each call and only host_ and port_ are read, so the load's threads can
  // use one Commands together without a lock.
  WireClient client(host_, port_);
  return client.command(command, parameters, token);
}

rapidjson::Document Commands::ok(const std::string& command,
                                 const std::map<std::string, std::string>& parameters,
                                 const std::string& token) const {
  // The expectations here are non-fatal: a failure marks the test and the caller carries on with
  // whatever came back. With no answer that is a null document, so callers must check IsObject()
  // before HasMember(), which RapidJSON allows on objects only.
  std::optional<HttpAnswer> answer = send(command, parameters, token);
  EXPECT_TRUE(answer) << command << ": no answer";
  if (!answer) return rapidjson::Document();
  rapidjson::Document json = answer->json();
  EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
  EXPECT_TRUE(json.IsObject() && !json.HasMember("error_message"))
      << command << ": " << answer->body;
  return json;
}

Player Commands::addPlayer(const std::string& nickname) const {
  rapidjson::Document json = ok("addPlayer", {{"nickname", nickname},
                                              {"email", nickname + "@example.org"},
                                              {"pass", std::string(32, 'a')}});
  // A failed registration gives a Player with id 0 and an empty token; ok() has already recorded
  // the failure.
  if (!json.IsObject() || !json.HasMember("id_player")) return {};
  return {json["id_player"].GetInt64(), json["token"].GetString()};
}

std::int64_t Commands::runningGame(const Player& x, const Player& o) const {
  rapidjson::Document created = ok("createGame", {{"playerId", x.idText()}}, x.token);
  // 0 stands for "no game" and is what prepare() tests for. A failed startGame does not change the
  // result: ok() records it and the id is still returned.
  if (!created.IsObject() || !created.HasMember("id_game")) return 0;
  const std::int64_t id = created["id_game"].GetInt64();
  ok("startGame", {{"gameId", std::to_string(id)}, {"playerId", o.idText()}}, o.token);
  return id;
}

std::map<std::string, std::string> Commands::move(const Player& mover, const Player& next,
                                                  std::int64_t game, int column, int row,
                                                  int turn) {
  return {{"gameId", std::to_string(game)},   {"xPosition", std::to_string(column)},
          {"yPosition", std::to_string(row)}, {"playerId", mover.idText()},
          {"nextPlayerId", next.idText()},    {"turn", std::to_string(turn)}};
}

rapidjson::Document Commands::poll(std::int64_t game) const {
  return ok("getGameData", {{"gameId", std::to_string(game)}});
}

// Sends command until an answer is not the front's own "try again" (502 or 503), three times
// at most; the last answer, and whether an earlier try went unanswered.
std::pair<std::optional<HttpAnswer>, bool> Commands::sendThroughFailover(
    const std::string& command, const std::map<std::string, std::string>& parameters,
    const std::string& token) const {
  std::optional<HttpAnswer> answer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    answer = send(command, parameters, token);
    // The flag in the result tells moveThroughFailover() whether an earlier try may have landed.
    // It is false only when the first try got a clear answer; a missing answer counts as a reason
    // to try again, just like 502 and 503.
    if (answer && answer->status != 502 && answer->status != 503) return {std::move(answer), attempt > 0};
  }
  return {std::move(answer), true};
}

namespace {

bool succeeded(const std::optional<HttpAnswer>& answer) {
  // The status alone does not decide: a refused command can come with a 200 and an "error_message"
  // in its body.
  if (!answer || answer->status != 200) return false;
  rapidjson::Document json = answer->json();
  return json.IsObject() && !json.HasMember("error_message");
}

}  // namespace

rapidjson::Document Commands::pollThroughFailover(std::int64_t game) const {
  auto [answer, retried] = sendThroughFailover("getGameData", {{"gameId", std::to_string(game)}});
  // Anything but success is a real failure, reported by poll().
  return succeeded(answer) ? answer->json() : poll(game);
}

void Commands::moveThroughFailover(const Player& mover, const Player& next, std::int64_t game,
                                   int column, int row, int turn) const {
  const auto parameters = move(mover, next, game, column, row, turn);
  auto [answer, retried] = sendThroughFailover("makeMovement", parameters, mover.token);
  if (succeeded(answer)) return;
  // The refusal counts as success only after a retry. On a first try nothing of ours can have been
  // played before, so the same text then means a real fault.
  if (retried && answer && answer->body.find("That turn has already been played.") != std::string::npos) return;
  ok("makeMovement", parameters, mover.token);  // reports the failure
}

int currentTurnOf(const rapidjson::Document& poll) {
  // -1 is below every turn number, so a caller comparing with > takes an unreadable answer as "not
  // there yet".
  return poll.IsObject() && poll.HasMember("currentturn") && poll["currentturn"].IsInt()
             ? poll["currentturn"].GetInt()
             : -1;
}

std::string statusOf(const rapidjson::Document& poll) {
  return poll.IsObject() && poll.HasMember("status") && poll["status"].IsString()
             ? poll["status"].GetString()
             : "";
}

std::size_t movesOf(const rapidjson::Document& poll) {
  return poll.IsObject() && poll.HasMember("movements") && poll["movements"].IsArray()
             ? poll["movements"].Size()
             : 0;
}

int loggedRequests(const std::string& log, const std::string& command, std::int64_t game) {
  // The group at the end keeps game=1 from matching a line with game=12. The pattern also wants
  // the command before the game on the line, with a space after the command and another before
  // "game=".
  const std::regex line("command=" + command + " .* game=" + std::to_string(game) + "( |$)");
  int count = 0;
  std::istringstream lines(log);
  for (std::string text; std::getline(lines, text);) count += std::regex_search(text, line) ? 1 : 0;
  return count;
}

// [SECTION] The load

MatchLoad::MatchLoad(Commands front, Options options)
    : front_(std::move(front)), options_(std::move(options)) {}

MatchLoad::~MatchLoad() {
  // Covers a test that leaves before stop(): destroying a std::thread that is still joinable would
  // end the process. After stop() the list is empty and the loop does nothing.
  stopping_ = true;
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void MatchLoad::runInThread(const std::function<void()>& body) {
  // body is captured by copy because the thread outlives this call and the caller's function
  // object may be a temporary.
  threads_.emplace_back([this, body] {
    if (options_.enterThread) options_.enterThread();
    body();
  });
}

void MatchLoad::runAndWait(const std::function<void()>& body) {
  // Capturing by reference holds here because the join below comes before the return.
  std::thread thread([&] {
    if (options_.enterThread) options_.enterThread();
    body();
  });
  thread.join();
}

void MatchLoad::prepare() {
  runAndWait([this] {
    for (int i = 0; i < options_.games; ++i) {
      const Player x = front_.addPlayer("px" + std::to_string(i));
      const Player o = front_.addPlayer("po" + std::to_string(i));
      const std::int64_t game = front_.runningGame(x, o);
      // Leaves the lambda only. games_ is then shorter than asked for, which the assertion after
      // the join turns into a fatal failure on the calling thread.
      if (game == 0) return;
      // players_ and games_ grow together, so one index names a game and its two players in the
      // rest of the class.
      players_.emplace_back(x, o);
      games_.push_back(game);
    }
  });
  ASSERT_EQ(games_.size(), static_cast<std::size_t>(options_.games)) << "the games could not be set up";
}

void MatchLoad::start() {
  started_ = Clock::now();
  // Set before any thread exists, so that a mover's decrement cannot be overwritten and stop()
  // cannot see 0 while matches are still to be played.
  moversRunning_ = static_cast<int>(games_.size());
  for (std::size_t i = 0; i < games_.size(); ++i) {
    runInThread([this, i] {
      playMatch(i);
      --moversRunning_;
    });
    runInThread([this, i] { pollGame(i); });
  }
}

void MatchLoad::stop(std::chrono::milliseconds limit) {
  // The deadline bounds the wait for the movers, not the joins: a thread inside a request or a
  // sleep finishes that first and then sees stopping_. stopping_ is not reset, so a stopped load
  // cannot be started again.
  const auto deadline = Clock::now() + limit;
  while (moversRunning_ > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(moversRunning_, 0) << "the matches did not end in time";
  stopping_ = true;
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void MatchLoad::playMatch(std::size_t index) {
  const std::int64_t game = games_[index];
  const auto& [x, o] = players_[index];
  for (int turn = 1; turn <= 5 && !stopping_; ++turn) {
    std::this_thread::sleep_for(options_.moveInterval);
    // X has the odd turns and O the even ones; turns count from 1 and kMatchCells from 0. Turn 3
    // is thus X on kMatchCells[2], column 0, row 1.
    const Player& mover = turn % 2 == 1 ? x : o;
    const Player& next = turn % 2 == 1 ? o : x;
    const auto parameters = Commands::move(mover, next, game, kMatchCells[turn - 1][0],
                                           kMatchCells[turn - 1][1], turn);
    while (!stopping_) {
      std::optional<HttpAnswer> answer = front_.send("makeMovement", parameters, mover.token);
      // Taken before parsing and before waiting for the mutex, so the recorded moment stays close
      // to the answer. A later moment would excuse polls that staleAnswers() should judge.
      const Clock::time_point answered = Clock::now();
      if (answer && answer->status == 200) {
        rapidjson::Document json = answer->json();
        if (json.IsObject() && !json.HasMember("error_message")) {
          std::lock_guard lock(mutex_);
          // Only a direct success is recorded. A move found to have landed by a refusal or by a
          // look has no acknowledgement, so acknowledgedMoves() can be below five for a match that
          // was played to its end.
          acks_.push_back({game, turn, answered});
          break;
        }
        // An earlier try that got no answer had landed after all (the last move ends the game).
        if (answer->body.find("That turn has already been played.") != std::string::npos ||
            (turn == 5 && answer->body.find("That game is over.") != std::string::npos)) {
          break;
        }
        // A 200 with any other refusal will not change by repeating it, so the match ends here;
        // start() still counts the mover as done.
        ADD_FAILURE() << "game " << game << " turn " << turn << " refused: " << answer->body;
        return;
      }
      // No clear answer: the move may or may not have landed. Look before sending it again.
      std::this_thread::sleep_for(200ms);
      std::optional<HttpAnswer> look = front_.send("getGameData", {{"gameId", std::to_string(game)}});
      // A landed move advances the turn: after turn 3 the game shows 4 and the loop ends, while 3,
      // or an answer without a turn, leads to sending the same move again.
      if (look && look->status == 200 && currentTurnOf(look->json()) > turn) break;
    }
  }
}

void MatchLoad::pollGame(std::size_t index) {
  const std::int64_t game = games_[index];
  while (!stopping_) {
    Poll poll;
    poll.game = game;
    poll.sent = Clock::now();
    const std::string token = options_.pollAsPlayer ? players_[index].second.token : std::string();
    std::optional<HttpAnswer> answer = front_.send("getGameData", {{"gameId", std::to_string(game)}}, token);
    poll.answered = Clock::now();
    if (answer && answer->status == 200) {
      rapidjson::Document json = answer->json();
      poll.currentTurn = currentTurnOf(json);
      poll.moves = movesOf(json);
      poll.answeredOk = poll.currentTurn > 0;
      if (!poll.answeredOk) poll.failure = answer->body;
    } else {
      poll.failure = answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
    }
    {
      std::lock_guard lock(mutex_);
      polls_.push_back(std::move(poll));
    }
    std::this_thread::sleep_for(options_.pollInterval);
  }
}

// [SECTION] What the history shows

int MatchLoad::acknowledgedMoves(std::int64_t game) const {
  // The lock lets a test ask while the load is running, for instance to wait for a certain move
  // before it injects a fault.
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(acks_.begin(), acks_.end(),
                                        [&](const Ack& ack) { return ack.game == game; }));
}

std::vector<MatchLoad::Poll> MatchLoad::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

std::vector<std::string> MatchLoad::staleAnswers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> stale;
  for (const Poll& poll : polls_) {
    if (!poll.answeredOk) continue;
    int newestTurn = 0;
    // Moves acknowledged while the poll was under way are left out, since such a poll may show the
    // game before or after them.
    for (const Ack& ack : acks_)
      if (ack.game == poll.game && ack.answered < poll.sent) newestTurn = std::max(newestTurn, ack.turn);
    // With turn 2 acknowledged at 1210 ms, a poll sent at 1250 ms must show turn 3 or later and at
    // least 2 moves. With nothing acknowledged yet newestTurn is 0, and no good poll can fail the
    // test.
    if (poll.currentTurn <= newestTurn || poll.moves < static_cast<std::size_t>(newestTurn)) {
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(poll.sent - started_);
      stale.push_back("game " + std::to_string(poll.game) + ": a poll sent at " +
                      std::to_string(at.count()) + " ms showed turn " +
                      std::to_string(poll.currentTurn) + " after turn " +
                      std::to_string(newestTurn) + " was acknowledged");
    }
  }
  return stale;
}

std::chrono::milliseconds MatchLoad::longestGap(std::int64_t game) const {
  std::lock_guard lock(mutex_);
  Clock::time_point previous = started_;
  Clock::duration longest{};
  for (const Poll& poll : polls_) {
    if (poll.game != game || !poll.answeredOk) continue;
    // Measured from one good answer to the next, with failed polls skipped. Good answers at 50,
    // 110 and 900 ms after the start give gaps of 50, 60 and 790 ms, so the result is 790 ms.
    longest = std::max(longest, poll.answered - previous);
    previous = poll.answered;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

std::vector<std::string> MatchLoad::finalStateFaults() {
  std::vector<std::string> faults;
  std::vector<std::pair<std::int64_t, std::string>> answers;
  // The requests go through a thread of the load so that enterThread applies to them; the checks
  // need no connection and run on the caller's thread.
  runAndWait([&] {
    for (std::int64_t game : games_) {
      std::optional<HttpAnswer> answer = front_.send("getGameData", {{"gameId", std::to_string(game)}});
      answers.emplace_back(game, answer && answer->status == 200 ? answer->body : "");
    }
  });

  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& [game, body] = answers[i];
    const auto& [x, o] = players_[i];
    rapidjson::Document json;
    json.Parse(body.c_str());
    const std::string name = "game " + std::to_string(game) + ": ";
    // An answer that was missing or not a 200 has no status to read, so it is reported here as
    // well.
    if (statusOf(json) != "finished") {
      faults.push_back(name + "not finished: " + body);
      continue;
    }
    // Exactly the moves the load sent, in their turns, and nothing else.
    const rapidjson::Value& moves = json["movements"];
    if (moves.Size() != 5) faults.push_back(name + "holds " + std::to_string(moves.Size()) + " moves: " + body);
    // turn counts from 0 here, unlike in playMatch(), so X has the even values. The bound of 5
    // keeps the index inside kMatchCells when a game holds extra moves, which the size check has
    // already reported.
    for (rapidjson::SizeType turn = 0; turn < moves.Size() && turn < 5; ++turn) {
      // A move is an object whose first member is named after its turn and holds an array: the
      // player first, then the position as column and row. The entry at index 2 must be named "3",
      // belong to X and sit at column 0, row 1.
      const auto member = moves[turn].MemberBegin();
      const rapidjson::Value& move = member->value;
      const std::string player = move[0]["player"].GetString();
      const int column = move[1]["position"][0].GetInt();
      const int row = move[1]["position"][1].GetInt();
      const std::string expected = (turn % 2 == 0 ? x : o).idText();
      if (std::string(member->name.GetString()) != std::to_string(turn + 1) || player != expected ||
          column != kMatchCells[turn][0] || row != kMatchCells[turn][1]) {
        faults.push_back(name + "move " + std::to_string(turn + 1) + " is not the one sent: " + body);
      }
    }
  }
  return faults;
}

}  // namespace velmora::test
