// velmora-bench-capacity: how many online matches one velmora-server carries. Plays N matches
// at once against a running server the way the real client plays them, closed-loop, and prints
// latency percentiles per command, errors and the server's CPU over a measurement window.
//
//   velmora-bench-capacity seed DB SECRET_FILE PLAYERS PLAYERS_FILE
//       writes PLAYERS registered players straight into a database, through the server's own
//       store (which creates the schema), password hasher and token signer, so that the rows and
//       tokens are those a registration makes, without an argon2id hash per player (all share one
//       hash of one digest; a token is checked without the database, so this changes nothing at
//       play). DB is a SQLite file that no server has open yet, or a fleet's PostgreSQL
//       database (a postgresql:// URI). PLAYERS_FILE gets "ID TOKEN" lines.
//   velmora-bench-capacity ceiling DIR SECONDS
//       raw SQLite on the disk of DIR, as the server opens it (WAL, synchronous=FULL): one-row
//       durable transactions a second from one writer, and rows a second when 64 rows share
//       each commit, the ceilings of a move's write without and with group commit
//   velmora-bench-capacity run HOST PORT PLAYERS_FILE MATCHES [NAME=VALUE...]
//       match i is played by the players of lines 2i and 2i+1, each device with its own token.
//       Settings: threads (4), connections (4096 in all, opened at the start and kept alive; the
//       devices of a thread share its part of them), held_after (500: a poll that has had no
//       answer for this many milliseconds, one the server holds, gives up its place among those
//       connections, and another is opened when requests wait), max_connections (the open-file
//       limit less 128: all of them, those opened for held polls included), ramp (10: the
//       matches start spread over this many seconds), warmup (15: seconds before the window),
//       measure (20: seconds of the window), read_timeout (5: seconds without an answer after which a device gives the
//       request up, as the client's HTTP transport does), server_pid (whose CPU is read from
//       /proc), seed (1), and part=NAME:PID[,PID...] (repeatable): a part of a fleet whose CPU
//       over the window is printed, those processes with their children (PostgreSQL's back
//       ends under its first process) and the children they have ended.
//
// Each device does what the client does with the server's own timings
// ("getDefinitions4OnlineMode"):
// - both enter the lobby with "getOpponents"; the creator then sends "createGame" and polls
//   "getGameData" on a timer of "delay_state_waiting_opponent" seconds; the joiner reloads the
//   lobby every "delay_load_opponent_list" seconds until its partner's game is there, then
//   "startGame" and polls likewise. (The partners are paired here by the benchmark: with
//   thousands of open games the lobby lists only the oldest fifty, and strangers racing for them
//   would measure refusals.)
// - the poll timer ticks every interval from the start of the match, and a tick sends a poll
//   only when the device has none out: the next poll goes at the first tick after the answer to
//   the last one, however long the server took (a server that holds a poll until the game
//   changes). The device whose turn a poll reveals thinks 1 to 3 s and sends "makeMovement";
//   the game has 5 to 9 moves (drawn per game, ending in a line or a full board), after which
//   both send "gameOver" with the result and, with the roles swapped, start a new match in the
//   lobby.
// Every request counts from the moment its device sends it (so a wait for a free connection
// counts too) to the end of its answer. An answer that is not a 200 with a body of the expected
// form, a refusal, a broken connection, no answer within the read time-out, or a game the server
// cancelled is an error; a match that meets one starts over. A poll answered late because the
// server held it is not an error; the polls' latency is printed on its own, beside that of every
// other command, which is what the verdict of a step looks at.
//
// For every move, "seen after" is the time from its acknowledgement (the mover's "makeMovement"
// answer) to the moment the opponent's device receives the poll answer that shows it (the one
// that gives it the turn, or the end of the game): how late a player sees the other's move.

#include <rapidjson/document.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/GameTarget.h"
#include "server/core/GameBoard.h"
#include "server/core/PasswordHasher.h"
#include "server/core/SecretFile.h"
#include "server/core/Service.h"
#include "server/core/SessionTokens.h"
#include "server/core/store/postgres/PostgresStore.h"
#include "server/core/store/sqlite/SqliteStore.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using velmora::bench::gameTarget;

namespace {

enum Command {
  kGetOpponents,
  kCreateGame,
  kStartGame,
  kGetGameData,
  kMakeMovement,
  kGameOver,
  kCommands
};
const char* const kCommandNames[kCommands] = {"getOpponents", "createGame",   "startGame",
                                              "getGameData",  "makeMovement", "gameOver"};

enum ErrorKind { kTransport, kTimedOut, kStatus, kRefused, kCancelled, kErrorKinds };
const char* const kErrorNames[kErrorKinds] = {"no answer", "no answer within the read time-out",
                                              "status not 200", "refused or malformed",
                                              "game cancelled"};

// The status given to a request that its device gave up after the read time-out.
constexpr int kTimedOutStatus = -1;

// Latencies in buckets of 10 us up to 100 ms, then of 1 ms up to 10 s.
class Histogram {
 public:
  void add(Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    std::size_t b =
        us < 100000 ? static_cast<std::size_t>(us / 10)
                    : std::min<std::size_t>(10000 + static_cast<std::size_t>((us - 100000) / 1000),
                                            counts_.size() - 1);
    ++counts_[b];
    ++total_;
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
  }
  std::uint64_t total() const { return total_; }
  // Upper edge of the bucket that holds the fraction q of the samples, in milliseconds.
  double quantileMs(double q) const {
    if (total_ == 0) return 0;
    const auto want = static_cast<std::uint64_t>(q * static_cast<double>(total_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= want)
        return i < 10000 ? (static_cast<double>(i) + 1) * 0.01
                         : 100.0 + (static_cast<double>(i) - 9999);
    }
    return 10000;
  }

 private:
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(10000 + 9901, 0);
  std::uint64_t total_ = 0;
};

struct Stats {
  Histogram all;
  Histogram ok;    // the requests answered 200
  Histogram busy;  // the requests refused at once with 503 (a queue over its bound)
  Histogram others;     // every command but "getGameData", whose answer a server may hold
  Histogram seenAfter;  // a move's acknowledgement to the opponent's poll answer that shows it
  std::array<Histogram, kCommands> byCommand;
  std::array<std::uint64_t, kCommands> errorsByCommand{};
  std::array<std::uint64_t, kErrorKinds> errorsByKind{};
  std::uint64_t matchesFinished = 0;
  std::uint64_t moves = 0;
  std::uint64_t seenBeforeAcknowledged = 0;  // the opponent's answer came before the mover's
  std::uint64_t unseen = 0;                  // acknowledged moves no poll answer showed
  std::uint64_t waitedForConnection = 0;     // requests that found every connection busy
  std::uint64_t connectionsOpened = 0;       // during the window, besides those of the start
  std::uint64_t connections = 0;             // open at the end
  std::uint64_t heldAtMost = 0;              // polls held at once, at most (summed over threads)
  void merge(const Stats& o) {
    all.merge(o.all);
    ok.merge(o.ok);
    busy.merge(o.busy);
    others.merge(o.others);
    seenAfter.merge(o.seenAfter);
    seenBeforeAcknowledged += o.seenBeforeAcknowledged;
    unseen += o.unseen;
    waitedForConnection += o.waitedForConnection;
    connectionsOpened += o.connectionsOpened;
    connections += o.connections;
    heldAtMost += o.heldAtMost;
    for (int c = 0; c < kCommands; ++c) {
      byCommand[c].merge(o.byCommand[c]);
      errorsByCommand[c] += o.errorsByCommand[c];
    }
    for (int k = 0; k < kErrorKinds; ++k) errorsByKind[k] += o.errorsByKind[k];
    matchesFinished += o.matchesFinished;
    moves += o.moves;
  }
  std::uint64_t errors() const {
    std::uint64_t n = 0;
    for (auto e : errorsByKind) n += e;
    return n;
  }
};

// One complete HTTP answer at the start of the buffer: its length, status and whether the server
// closes the connection after it; length 0 while it is still incomplete.
struct Answer {
  std::size_t length = 0;
  int status = 0;
  bool close = false;
  std::size_t bodyStart = 0;
};

Answer parseAnswer(const std::string& in) {
  Answer a;
  const std::size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::size_t contentLength = 0;
  std::size_t line = in.find("\r\n") + 2;
  while (line < end + 2) {
    const std::size_t next = in.find("\r\n", line);
    const std::size_t colon = in.find(':', line);
    if (colon < next) {
      std::string name = in.substr(line, colon - line);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::size_t v = colon + 1;
      while (v < next && in[v] == ' ') ++v;
      if (name == "content-length") contentLength = std::stoul(in.substr(v, next - v));
      if (name == "connection" && in.compare(v, 5, "close") == 0) a.close = true;
    }
    line = next + 2;
  }
  if (in.size() < end + 4 + contentLength) return a;
  a.status = in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
  a.bodyStart = end + 4;
  a.length = end + 4 + contentLength;
  return a;
}

using velmora::server::Definitions;

// The server's timings, asked once as the client's status probe does.
Definitions fetchDefinitions(const std::string& host, const std::string& port) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::connect(socket, tcp::resolver(io).resolve(host, port));
  const std::string request = "GET " + gameTarget("getDefinitions4OnlineMode", {}) +
                              " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string in;
  char chunk[4096];
  Answer a;
  while ((a = parseAnswer(in)).length == 0) {
    boost::system::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(chunk), error);
    if (error) throw std::runtime_error("getDefinitions4OnlineMode: no answer: " + error.message());
    in.append(chunk, n);
  }
  rapidjson::Document json;
  json.Parse(in.c_str() + a.bodyStart, a.length - a.bodyStart);
  if (a.status != 200 || !json.IsObject() || !json.HasMember("delay_state_waiting_opponent") ||
      !json.HasMember("delay_load_opponent_list"))
    throw std::runtime_error("getDefinitions4OnlineMode answered " + std::to_string(a.status));
  Definitions timings;
  timings.delayLoadOpponentList = json["delay_load_opponent_list"].GetDouble();
  timings.delayStateWaitingOpponent = json["delay_state_waiting_opponent"].GetDouble();
  return timings;
}

// A game's moves decided in advance, so that it ends after exactly moves.size() moves (a line
// made by the last move, or a full board) and both devices know the result to report.
struct Script {
  std::vector<std::array<int, 2>> moves;
  int result = 0;  // 0 draw, 1 X won, 2 O won
};

std::vector<Script> makeScripts(std::mt19937& random) {
  std::vector<Script> scripts;
  for (int length = 5; length <= 9; ++length) {
    int found = 0;
    while (found < 16) {
      std::array<int, 9> cells{0, 1, 2, 3, 4, 5, 6, 7, 8};
      std::shuffle(cells.begin(), cells.end(), random);
      velmora::server::GameBoard board;
      Script s;
      bool endsEarly = false;
      for (int t = 0; t < length; ++t) {
        board.place(cells[t] / 3, cells[t] % 3,
                    t % 2 == 0 ? velmora::server::GameBoard::kX : velmora::server::GameBoard::kO);
        s.moves.push_back({cells[t] / 3, cells[t] % 3});
        if (t + 1 < length && board.winner() != velmora::server::GameBoard::kEmpty)
          endsEarly = true;
      }
      const int winner = board.winner();
      if (endsEarly || (length < 9 && winner == velmora::server::GameBoard::kEmpty)) continue;
      s.result = winner == velmora::server::GameBoard::kX   ? 1
                 : winner == velmora::server::GameBoard::kO ? 2
                                                            : 0;
      scripts.push_back(s);
      ++found;
    }
  }
  return scripts;
}

struct Player {
  std::string id;
  std::string authorization;  // the header line with its token
};

struct Device {
  Player player;
  Clock::time_point pollBase;  // the poll repeats every interval from here
  int turn = 0;
};

// The last move of a match on its way to the opponent: when its mover had it acknowledged and
// when the opponent's device saw it, whichever came first.
struct MoveInSight {
  bool open = false;     // sent, and not yet both acknowledged and seen
  bool counted = false;  // sent within the window
  std::optional<Clock::time_point> acknowledged;
  std::optional<Clock::time_point> seen;
};

struct Match {
  std::array<Device, 2> device;
  int creator = 0;  // the side that creates the game and plays X
  std::uint32_t generation = 0;
  std::string gameId;  // empty until the creator's "createGame" answer
  const Script* script = nullptr;
  int reported = 0;
  MoveInSight move;
};

enum EventKind : std::uint8_t { kStart, kLobby, kPoll, kMove, kReport };

struct Event {
  Clock::time_point at;
  std::uint32_t match;
  std::uint32_t generation;
  std::uint8_t side;
  EventKind kind;
  bool operator>(const Event& o) const { return at > o.at; }
};

struct Request {
  std::uint32_t match;
  std::uint32_t generation;
  std::uint8_t side;
  Command command;
  Clock::time_point sent;
  std::string text;
  bool retried = false;  // sent again once on a fresh connection after its kept one died
};

struct Settings {
  std::string host;
  std::string port;
  int threads = 4;
  int connections = 4096;
  int maxConnections = 0;  // 0: the open-file limit less a margin
  double readTimeout = 5;
  int heldAfterMs = 500;  // a poll out this long counts as held: it leaves the shared connections
  double ramp = 10;
  double warmup = 15;
  double measure = 20;
  long serverPid = 0;
  unsigned seed = 1;
  // Parts of a fleet whose CPU is read over the window: a name and its processes.
  std::vector<std::pair<std::string, std::vector<long>>> parts;
};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The matches of one thread, its connections and its clock: one event loop, no locks.
class Worker {
 public:
  Worker(const Settings& settings, const Definitions& timings, const std::vector<Script>& scripts,
         unsigned seed)
      : settings_(settings), timings_(timings), scripts_(scripts), random_(seed), ticker_(io_) {}

  void addMatch(Player a, Player b) {
    Match m;
    m.device[0].player = std::move(a);
    m.device[1].player = std::move(b);
    matches_.push_back(std::move(m));
  }

  // connections are opened before the matches start; up to maxConnections in all when every
  // one is busy.
  void run(Clock::time_point start, Clock::time_point windowStart, Clock::time_point windowEnd,
           int connections, int maxConnections) {
    windowStart_ = windowStart;
    windowEnd_ = windowEnd;
    maxConnections_ = static_cast<std::size_t>(std::max(connections, maxConnections));
    readTimeout_ = seconds(settings_.readTimeout);
    heldAfter_ = std::chrono::milliseconds(settings_.heldAfterMs);
    shared_ = static_cast<std::size_t>(connections);
    hostHeader_ = "Host: " + settings_.host + ":" + settings_.port + "\r\n";
    endpoints_ = tcp::resolver(io_).resolve(settings_.host, settings_.port);
    for (int i = 0; i < connections; ++i) {
      auto c = std::make_unique<Connection>(io_);
      asio::connect(c->socket, endpoints_);
      c->socket.set_option(tcp::no_delay(true));
      makeIdle(c.get());
      connections_.push_back(std::move(c));
    }
    std::uniform_real_distribution<double> spread(0, settings_.ramp);
    for (std::uint32_t i = 0; i < matches_.size(); ++i)
      events_.push({start + seconds(spread(random_)), i, 0, 0, kStart});
    tick();
    io_.run();
  }

  void stop() {
    asio::post(io_, [this] {
      // Moves acknowledged in the window that no poll answer had shown by now.
      for (const Match& m : matches_)
        if (m.move.open && m.move.counted && m.move.acknowledged && !m.move.seen) ++stats_.unseen;
      stats_.connections = connections_.size();
      io_.stop();
    });
  }
  const Stats& stats() const { return stats_; }

 private:
  // One kept-alive connection. A read is always outstanding on it, so that the server closing
  // it while it is idle is noticed at once and it is opened again, rather than found dead by
  // the next request.
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string in;
    Request request;
    bool busy = false;         // a request is on it and its answer is not whole yet
    bool held = false;         // that request is a poll the server holds
    bool used = false;         // it has carried an answer since it was opened
    std::uint64_t epoch = 0;   // bumped whenever the socket is closed: older handlers drop out
    std::uint64_t serial = 0;  // bumped for every request written on it
    char chunk[16384];
  };

  struct Deadline {
    Connection* connection;
    std::uint64_t serial;
    Clock::time_point at;
  };

  void tick() {
    const Clock::time_point now = Clock::now();
    // The read time-out: the requests are in the order they were written, and all have the
    // same time-out, so the oldest come first.
    while (!deadlines_.empty() && deadlines_.front().at <= now) {
      const Deadline d = deadlines_.front();
      deadlines_.pop_front();
      Connection* c = d.connection;
      if (!c->busy || c->serial != d.serial) continue;
      Request request = std::move(c->request);
      reopen(c);  // its answer, if it ever comes, must not be taken for the next request's
      std::string none;
      answered(request, kTimedOutStatus, none);
    }
    // Polls out for long: the server holds them.
    while (!polls_.empty() && polls_.front().at <= now) {
      const Deadline d = polls_.front();
      polls_.pop_front();
      Connection* c = d.connection;
      if (!c->busy || c->serial != d.serial || c->held) continue;
      c->held = true;
      ++held_;
      if (inWindow(now)) stats_.heldAtMost = std::max<std::uint64_t>(stats_.heldAtMost, held_);
    }
    while (!events_.empty() && events_.top().at <= now) {
      const Event e = events_.top();
      events_.pop();
      Match& m = matches_[e.match];
      if (e.kind != kStart && e.generation != m.generation) continue;
      happen(e, m);
    }
    dispatch();
    ticker_.expires_after(std::chrono::milliseconds(5));
    ticker_.async_wait([this](boost::system::error_code error) {
      if (!error) tick();
    });
  }

  void schedule(std::uint32_t match, int side, EventKind kind, Clock::time_point at) {
    events_.push({at, match, matches_[match].generation, static_cast<std::uint8_t>(side), kind});
  }

  // The device's next poll tick after the given moment (a tick missed while its poll was out is
  // skipped, as the client's one-poll-at-a-time rule does).
  Clock::time_point nextPoll(const Device& d, Clock::time_point after) const {
    const Clock::duration every = seconds(timings_.delayStateWaitingOpponent);
    const auto passed = (after - d.pollBase) / every + 1;
    return d.pollBase + passed * every;
  }

  void happen(const Event& e, Match& m) {
    const int side = e.side;
    Device& d = m.device[side];
    switch (e.kind) {
      case kStart:
        startMatch(e.match);
        break;
      case kLobby:
        send(e.match, side, kGetOpponents, {{"playerId", d.player.id}});
        break;
      case kPoll:
        send(e.match, side, kGetGameData, {{"gameId", m.gameId}});
        break;
      case kMove: {
        const Device& other = m.device[1 - side];
        const auto& cell = m.script->moves[static_cast<std::size_t>(d.turn - 1)];
        m.move = MoveInSight{};
        m.move.open = true;
        m.move.counted = inWindow(Clock::now());
        send(e.match, side, kMakeMovement,
             {{"gameId", m.gameId},
              {"nextPlayerId", other.player.id},
              {"playerId", d.player.id},
              {"turn", std::to_string(d.turn)},
              {"xPosition", std::to_string(cell[0])},
              {"yPosition", std::to_string(cell[1])}});
        break;
      }
      case kReport:
        send(e.match, side, kGameOver,
             {{"gameId", m.gameId},
              {"playerId1", m.device[m.creator].player.id},
              {"playerId2", m.device[1 - m.creator].player.id},
              {"result", std::to_string(m.script->result)}});
        break;
    }
  }

  void startMatch(std::uint32_t index) {
    Match& m = matches_[index];
    ++m.generation;
    m.gameId.clear();
    m.reported = 0;
    m.move = MoveInSight{};
    m.script =
        &scripts_[std::uniform_int_distribution<std::size_t>(0, scripts_.size() - 1)(random_)];
    for (int side = 0; side < 2; ++side)
      send(index, side, kGetOpponents, {{"playerId", m.device[side].player.id}});
  }

  // A match that met an error starts over after a lobby interval, as a player would.
  void abandon(std::uint32_t index) {
    Match& m = matches_[index];
    ++m.generation;
    m.move = MoveInSight{};
    events_.push({Clock::now() + seconds(timings_.delayLoadOpponentList), index, 0, 0, kStart});
  }

  // The move's acknowledgement or its sight by the opponent; once both are known, its time.
  void sighted(Match& m, bool acknowledgement, Clock::time_point at) {
    MoveInSight& move = m.move;
    if (!move.open) return;
    auto& slot = acknowledgement ? move.acknowledged : move.seen;
    if (slot) return;
    slot = at;
    if (!move.acknowledged || !move.seen) return;
    move.open = false;
    if (!move.counted) return;
    if (*move.seen < *move.acknowledged) {
      // The server told the opponent before the mover's answer reached the mover.
      ++stats_.seenBeforeAcknowledged;
      stats_.seenAfter.add(Clock::duration::zero());
    } else {
      stats_.seenAfter.add(*move.seen - *move.acknowledged);
    }
  }

  void send(std::uint32_t match, int side, Command command,
            const std::map<std::string, std::string>& parameters) {
    Request r{
        match, matches_[match].generation, static_cast<std::uint8_t>(side), command, Clock::now(),
        {}};
    r.text = "GET " + gameTarget(kCommandNames[command], parameters) + " HTTP/1.1\r\n" +
             hostHeader_ + matches_[match].device[side].player.authorization + "\r\n";
    pending_.push_back(std::move(r));
  }

  void makeIdle(Connection* c) {
    idle_.push_back({c, c->epoch});
    receive(c);
  }

  Connection* takeIdle() {
    while (!idle_.empty()) {
      const auto [c, epoch] = idle_.front();
      idle_.pop_front();
      if (c->epoch == epoch && !c->busy) return c;  // else closed since it was put there
    }
    return nullptr;
  }

  void dispatch() {
    while (!pending_.empty()) {
      Connection* c = takeIdle();
      if (c == nullptr) return grow();
      c->request = std::move(pending_.front());
      pending_.pop_front();
      c->busy = true;
      ++c->serial;
      const Clock::time_point now = Clock::now();
      if (now - c->request.sent > std::chrono::milliseconds(1) && counted(c->request))
        ++stats_.waitedForConnection;
      deadlines_.push_back({c, c->serial, now + readTimeout_});
      if (c->request.command == kGetGameData) polls_.push_back({c, c->serial, now + heldAfter_});
      asio::async_write(c->socket, asio::buffer(c->request.text),
                        [this, c, epoch = c->epoch](boost::system::error_code error, std::size_t) {
                          if (error && epoch == c->epoch) lost(c);
                        });
    }
  }

  // Every connection is busy and requests wait: as long as some of the connections carry held
  // polls, opens others in their place, as many as wait (those being opened count), so that the
  // requests answered at once keep their share. A burst of them, or a server slow to answer,
  // waits for the shared connections, as before.
  void grow() {
    const std::size_t bound = std::min(maxConnections_, shared_ + held_);
    while (connecting_ < pending_.size() && connections_.size() < bound) {
      auto c = std::make_unique<Connection>(io_);
      Connection* raw = c.get();
      connections_.push_back(std::move(c));
      if (inWindow(Clock::now())) ++stats_.connectionsOpened;
      open(raw);
    }
  }

  void open(Connection* c) {
    ++connecting_;
    asio::async_connect(c->socket, endpoints_,
                        [this, c, epoch = c->epoch](boost::system::error_code error,
                                                    const tcp::endpoint&) {
                          --connecting_;
                          if (epoch != c->epoch) return;
                          if (error) {
                            std::cerr << "velmora-bench-capacity: cannot connect: "
                                      << error.message() << "\n";
                            io_.stop();
                            return;
                          }
                          c->socket.set_option(tcp::no_delay(true));
                          c->used = false;
                          makeIdle(c);
                          dispatch();
                        });
  }

  // The connection's request is over, answered or not.
  void release(Connection* c) {
    c->busy = false;
    if (c->held) {
      c->held = false;
      --held_;
    }
  }

  // Closes the connection, dropping whatever it carried, and opens it again.
  void reopen(Connection* c) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
    ++c->epoch;
    c->in.clear();
    release(c);
    open(c);
  }

  void receive(Connection* c) {
    c->socket.async_read_some(
        asio::buffer(c->chunk),
        [this, c, epoch = c->epoch](boost::system::error_code error, std::size_t n) {
          if (epoch != c->epoch) return;  // closed meanwhile
          if (error) return lost(c);
          if (!c->busy) return reopen(c);  // bytes nobody asked for
          c->in.append(c->chunk, n);
          const Answer a = parseAnswer(c->in);
          if (a.length == 0) return receive(c);
          std::string body = c->in.substr(a.bodyStart, a.length - a.bodyStart);
          c->in.erase(0, a.length);
          const Request request = std::move(c->request);
          release(c);
          c->used = true;
          if (a.close) {
            reopen(c);
          } else {
            makeIdle(c);
          }
          answered(request, a.status, body);
          dispatch();
        });
  }

  // The connection broke or the server closed it. A request on a kept connection that got no
  // byte of its answer is sent once more on a fresh one, as the client's HTTP library does for
  // a kept connection that the server had closed meanwhile; otherwise it has no answer.
  void lost(Connection* c) {
    if (!c->busy) return reopen(c);
    Request request = std::move(c->request);
    const bool again = c->in.empty() && c->used && !request.retried;
    reopen(c);
    if (again) {
      request.retried = true;
      pending_.push_front(std::move(request));
      return dispatch();
    }
    std::string none;
    answered(request, 0, none);
    dispatch();
  }

  bool inWindow(Clock::time_point t) const { return t >= windowStart_ && t < windowEnd_; }
  bool counted(const Request& r) const { return inWindow(r.sent); }

  void failed(const Request& r, ErrorKind kind) {
    if (!counted(r)) return;
    ++stats_.errorsByKind[kind];
    ++stats_.errorsByCommand[r.command];
  }

  void answered(const Request& r, int status, std::string& body) {
    const Clock::time_point now = Clock::now();
    if (counted(r)) {
      stats_.all.add(now - r.sent);
      stats_.byCommand[r.command].add(now - r.sent);
      if (r.command != kGetGameData) stats_.others.add(now - r.sent);
      if (status == 200) stats_.ok.add(now - r.sent);
      if (status == 503) stats_.busy.add(now - r.sent);
    }
    Match& m = matches_[r.match];
    const bool current = r.generation == m.generation;
    if (status != 200) {
      failed(r, status == kTimedOutStatus ? kTimedOut : status == 0 ? kTransport : kStatus);
      if (current) abandon(r.match);
      return;
    }
    rapidjson::Document json;
    json.ParseInsitu(body.data());
    if (json.HasParseError() || !json.IsObject() || json.HasMember("error_message")) {
      failed(r, kRefused);
      if (current) abandon(r.match);
      return;
    }
    if (!current) return;
    const int side = r.side;
    Device& d = m.device[side];
    const bool creator = side == m.creator;
    switch (r.command) {
      case kGetOpponents:
        if (!json.HasMember("opponents")) return refusedAnswer(r);
        if (creator) {
          send(r.match, side, kCreateGame, {{"playerId", d.player.id}});
        } else if (!m.gameId.empty()) {
          send(r.match, side, kStartGame, {{"gameId", m.gameId}, {"playerId", d.player.id}});
        } else {
          schedule(r.match, side, kLobby, now + seconds(timings_.delayLoadOpponentList));
        }
        break;
      case kCreateGame:
        if (!json.HasMember("id_game") || !json["id_game"].IsInt64()) return refusedAnswer(r);
        m.gameId = std::to_string(json["id_game"].GetInt64());
        d.pollBase = now;
        schedule(r.match, side, kPoll, nextPoll(d, now));
        break;
      case kStartGame:
        d.pollBase = now;
        schedule(r.match, side, kPoll, nextPoll(d, now));
        break;
      case kGetGameData: {
        if (!json.HasMember("status") || !json["status"].IsString() ||
            !json.HasMember("currentplayer") || !json["currentplayer"].IsInt64() ||
            !json.HasMember("currentturn") || !json["currentturn"].IsInt())
          return refusedAnswer(r);
        const std::string state = json["status"].GetString();
        const bool mine = std::to_string(json["currentplayer"].GetInt64()) == d.player.id;
        // An answer that gives the device its turn, or ends the game, shows the opponent's move.
        if (mine && state != "cancelled") sighted(m, false, now);
        if (state == "cancelled") {
          failed(r, kCancelled);
          abandon(r.match);
        } else if (mine && state == "finished") {
          schedule(r.match, side, kReport, now);
        } else if (mine) {
          d.turn = json["currentturn"].GetInt();
          if (d.turn < 1 || d.turn > static_cast<int>(m.script->moves.size()))
            return refusedAnswer(r);
          std::uniform_real_distribution<double> think(1, 3);
          schedule(r.match, side, kMove, now + seconds(think(random_)));
        } else {
          schedule(r.match, side, kPoll, nextPoll(d, now));
        }
        break;
      }
      case kMakeMovement:
        if (counted(r)) ++stats_.moves;
        sighted(m, true, now);
        if (d.turn == static_cast<int>(m.script->moves.size())) {
          // The last move: the device sees the end on its own board after the 0.5 s check.
          schedule(r.match, side, kReport, now + std::chrono::milliseconds(500));
        } else {
          schedule(r.match, side, kPoll, nextPoll(d, now + std::chrono::milliseconds(500)));
        }
        break;
      case kGameOver:
        if (++m.reported == 2) {
          if (counted(r)) ++stats_.matchesFinished;
          m.creator = 1 - m.creator;
          startMatch(r.match);
        }
        break;
      case kCommands:
        break;
    }
  }

  void refusedAnswer(const Request& r) {
    failed(r, kRefused);
    abandon(r.match);
  }

  const Settings& settings_;
  const Definitions timings_;
  const std::vector<Script>& scripts_;
  std::mt19937 random_;
  asio::io_context io_;
  asio::steady_timer ticker_;
  tcp::resolver::results_type endpoints_;
  std::string hostHeader_;
  Clock::duration readTimeout_{};
  Clock::duration heldAfter_{};
  std::size_t shared_ = 0;  // the connections the requests share, besides those of held polls
  std::size_t held_ = 0;    // connections carrying a poll out longer than heldAfter_
  std::size_t maxConnections_ = 0;
  std::size_t connecting_ = 0;
  std::vector<Match> matches_;
  std::vector<std::unique_ptr<Connection>> connections_;
  // Taken in turn, so that every connection carries requests often enough for the server not to
  // close it as idle (its read time-out) while it waits in the pool. An entry whose connection
  // was closed since (its epoch moved on) is passed over.
  std::deque<std::pair<Connection*, std::uint64_t>> idle_;
  std::deque<Request> pending_;
  std::deque<Deadline> deadlines_;
  std::deque<Deadline> polls_;  // the polls in the order written, and when they count as held
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  Clock::time_point windowStart_;
  Clock::time_point windowEnd_;
  Stats stats_;
};

// The fields of /proc/PID/stat from the third on (after the command's name, which may hold
// blanks): [0] the state, [1] the parent's id, [11] to [14] the user and system time of the
// process and of the children it has waited for, in clock ticks. Empty once the process is gone.
std::vector<std::string> statFields(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  std::vector<std::string> fields;
  if (paren == std::string::npos) return fields;
  std::istringstream rest(text.substr(paren + 2));
  for (std::string field; fields.size() < 15 && rest >> field;) fields.push_back(field);
  return fields;
}

// Clock ticks of the stat fields [first, last] in seconds (0 for a process gone).
double tickSeconds(const std::vector<std::string>& fields, std::size_t first, std::size_t last) {
  if (fields.size() <= last) return 0;
  double ticks = 0;
  for (std::size_t i = first; i <= last; ++i) ticks += std::stod(fields[i]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds (user + system) a process has used so far, from /proc/PID/stat.
double processCpuSeconds(long pid) { return tickSeconds(statFields(pid), 11, 12); }

// CPU seconds of a process, the children it has waited for, and its live children with theirs:
// a server that starts a process per connection (PostgreSQL) counts whole, the back ends that
// ended during the window included.
double treeCpuSeconds(long pid) {
  double total = tickSeconds(statFields(pid), 11, 14);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long child = std::stol(name);
    const std::vector<std::string> fields = statFields(child);
    if (fields.size() > 1 && std::stol(fields[1]) == pid) total += treeCpuSeconds(child);
  }
  return total;
}

double partCpuSeconds(const std::vector<long>& pids) {
  double total = 0;
  for (long pid : pids) total += treeCpuSeconds(pid);
  return total;
}

// Raises the soft limit on open descriptors to the hard one; returns the limit in force.
long raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
}

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

std::vector<Player> readPlayers(const std::string& path, std::size_t count) {
  std::ifstream in(path);
  std::vector<Player> players;
  std::string id;
  std::string token;
  while (players.size() < count && in >> id >> token)
    players.push_back({id, "Authorization: Bearer " + token + "\r\n"});
  if (players.size() < count)
    throw std::runtime_error(path + " holds " + std::to_string(players.size()) + " players; " +
                             std::to_string(count) + " are needed");
  return players;
}

void seedPlayers(const std::string& db, const std::string& secretFile, long players,
                 const std::string& outFile) {
  using namespace velmora::server;
  const SessionTokens tokens(loadOrCreateSecret(secretFile));
  std::ofstream out(outFile);
  if (!out) throw std::runtime_error(outFile + ": cannot write");
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  const std::int64_t expires = nowMs / 1000 + 7 * 24 * 3600;
  const std::string hash = PasswordHasher().hash(std::string(32, 'a'));
  std::unique_ptr<Store> store;
  if (PostgresStore::isUri(db)) {
    PostgresStore::Options options;
    options.uri = db;
    options.poolSize = 1;
    options.writers = 1;
    store = std::make_unique<PostgresStore>(options);
  } else {
    store = std::make_unique<SqliteStore>(db);
  }
  // One unit of work for all of them: one commit instead of one sync per player.
  writeAndWait(*store, [&](StoreTransaction& tx) {
    for (long i = 0; i < players; ++i) {
      PlayerRecord player;
      player.nickname = player.nicknameKey = "cap" + std::to_string(i);
      player.email = player.nickname + "@bench.example";
      player.passwordHash = hash;
      player.createdAt = nowMs;
      std::optional<std::int64_t> id = tx.insertPlayer(player);
      if (!id)
        throw std::runtime_error(player.nickname + " is registered already: use a new database");
      out << *id << ' ' << tokens.issue(*id, expires) << '\n';
    }
    tx.commit();
  });
  if (!out.flush()) throw std::runtime_error(outFile + ": cannot write");
  std::cout << "seeded " << players << " players\n";
}

// Raw SQLite on the disk of dir, opened as the server opens it (WAL, synchronous=FULL): the
// ceilings of a move's durable write without and with group commit (load.sh prints them).
int ceiling(const std::string& dir, double seconds) {
  const std::string path = dir + "/ceiling.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("ceiling: cannot open " + path);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS rows "
               "(id INTEGER PRIMARY KEY, game INTEGER, turn INTEGER, at INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows (game, turn, at) VALUES (?1, ?2, ?3)", -1, &insert,
                     nullptr);
  auto rate = [&](int rowsPerCommit) {
    const auto start = Clock::now();
    long long rows = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (int i = 0; i < rowsPerCommit; ++i, ++rows) {
        sqlite3_bind_int64(insert, 1, rows % 1000);
        sqlite3_bind_int64(insert, 2, rows);
        sqlite3_bind_int64(insert, 3, rows);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("ceiling: ") + sqlite3_errmsg(db));
    }
    return static_cast<double>(rows) / std::chrono::duration<double>(Clock::now() - start).count();
  };
  const double single = rate(1);
  const double grouped = rate(64);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::printf(
      "raw SQLite (WAL, synchronous=FULL): %.0f one-row transactions/s; %.0f rows/s with 64 rows "
      "a commit\n",
      single, grouped);
  return 0;
}

// NAME:PID[,PID...]
std::pair<std::string, std::vector<long>> parsePart(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw std::runtime_error("part wants NAME:PID[,PID...]: " + text);
  std::vector<long> pids;
  std::istringstream list(text.substr(colon + 1));
  std::string pid;
  while (std::getline(list, pid, ',')) pids.push_back(std::stol(pid));
  return {text.substr(0, colon), pids};
}

int run(int argc, char** argv) {
  {
    Settings settings;
    settings.host = argv[2];
    settings.port = argv[3];
    const std::string playersFile = argv[4];
    const long matches = std::stol(argv[5]);
    for (int i = 6; i < argc; ++i) {
      const std::string arg = argv[i];
      const std::size_t eq = arg.find('=');
      if (eq == std::string::npos) throw std::runtime_error("not NAME=VALUE: " + arg);
      const std::string name = arg.substr(0, eq);
      const std::string value = arg.substr(eq + 1);
      if (name == "threads")
        settings.threads = std::stoi(value);
      else if (name == "connections")
        settings.connections = std::stoi(value);
      else if (name == "max_connections")
        settings.maxConnections = std::stoi(value);
      else if (name == "read_timeout")
        settings.readTimeout = std::stod(value);
      else if (name == "held_after")
        settings.heldAfterMs = std::stoi(value);
      else if (name == "ramp")
        settings.ramp = std::stod(value);
      else if (name == "warmup")
        settings.warmup = std::stod(value);
      else if (name == "measure")
        settings.measure = std::stod(value);
      else if (name == "server_pid")
        settings.serverPid = std::stol(value);
      else if (name == "seed")
        settings.seed = static_cast<unsigned>(std::stoul(value));
      else if (name == "part")
        settings.parts.push_back(parsePart(value));
      else
        throw std::runtime_error("unknown setting: " + name);
    }
    if (settings.threads < 1 || settings.connections < settings.threads || matches < 1 ||
        settings.readTimeout <= 0 || settings.heldAfterMs < 1)
      throw std::runtime_error(
          "need matches >= 1, threads >= 1, connections >= threads, read_timeout > 0 and "
          "held_after >= 1");
    // Every connection is a descriptor: the soft limit goes up to the hard one, and by default
    // the connections may grow to what it allows, less a margin for everything else.
    const long openFiles = raiseOpenFileLimit();
    if (settings.maxConnections == 0)
      settings.maxConnections = static_cast<int>(std::max(openFiles - 128, 1L));
    if (settings.connections > settings.maxConnections)
      throw std::runtime_error("connections=" + std::to_string(settings.connections) +
                               " is over the " + std::to_string(settings.maxConnections) +
                               " that max_connections or the open-file limit allow");

    const Definitions timings = fetchDefinitions(settings.host, settings.port);
    std::vector<Player> players = readPlayers(playersFile, static_cast<std::size_t>(matches) * 2);
    std::mt19937 random(settings.seed);
    const std::vector<Script> scripts = makeScripts(random);

    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < settings.threads; ++t)
      workers.push_back(std::make_unique<Worker>(settings, timings, scripts,
                                                 settings.seed * 1000 + static_cast<unsigned>(t)));
    for (long i = 0; i < matches; ++i)
      workers[static_cast<std::size_t>(i % settings.threads)]->addMatch(
          std::move(players[2 * i]), std::move(players[2 * i + 1]));

    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
    const Clock::time_point windowStart = start + seconds(settings.warmup);
    const Clock::time_point windowEnd = windowStart + seconds(settings.measure);
    std::vector<std::thread> threads;
    for (int t = 0; t < settings.threads; ++t) {
      auto part = [&](int all) { return all / settings.threads + (t < all % settings.threads ? 1 : 0); };
      const int share = part(settings.connections);
      const int most = part(settings.maxConnections);
      threads.emplace_back([&, t, share, most] {
        workers[static_cast<std::size_t>(t)]->run(start, windowStart, windowEnd, share, most);
      });
    }
    std::this_thread::sleep_until(windowStart);
    const double serverBefore = settings.serverPid ? processCpuSeconds(settings.serverPid) : 0;
    const double ownBefore = ownCpuSeconds();
    std::vector<double> partsBefore;
    for (const auto& part : settings.parts) partsBefore.push_back(partCpuSeconds(part.second));
    std::this_thread::sleep_until(windowEnd);
    const double serverAfter = settings.serverPid ? processCpuSeconds(settings.serverPid) : 0;
    const double ownAfter = ownCpuSeconds();
    std::vector<double> partCores;
    for (std::size_t i = 0; i < settings.parts.size(); ++i)
      partCores.push_back((partCpuSeconds(settings.parts[i].second) - partsBefore[i]) /
                          settings.measure);
    // Answers to requests sent in the window still count when they come later: every one has
    // its answer or has timed out by then, and a move acknowledged at its end has been seen.
    std::this_thread::sleep_for(
        seconds(std::max(settings.readTimeout, timings.delayStateWaitingOpponent) + 1.0));
    for (auto& w : workers) w->stop();
    for (auto& t : threads) t.join();

    Stats total;
    for (auto& w : workers) total.merge(w->stats());
    const double window = settings.measure;
    std::printf(
        "%ld matches (%ld devices), %d threads, %d keep-alive connections (up to %d); timings: "
        "lobby %.1f s, poll %.2f s; read time-out %.1f s; window %.0f s after %.0f s\n",
        matches, matches * 2, settings.threads, settings.connections, settings.maxConnections,
        timings.delayLoadOpponentList, timings.delayStateWaitingOpponent, settings.readTimeout,
        window, settings.warmup);
    std::printf("%-14s %11s %9s %8s %8s %8s\n", "command", "requests", "per s", "errors", "p50 ms",
                "p99 ms");
    for (int c = 0; c < kCommands; ++c) {
      const Histogram& h = total.byCommand[c];
      std::printf("%-14s %11llu %9.0f %8llu %8.2f %8.2f\n", kCommandNames[c],
                  static_cast<unsigned long long>(h.total()),
                  static_cast<double>(h.total()) / window,
                  static_cast<unsigned long long>(total.errorsByCommand[c]), h.quantileMs(0.5),
                  h.quantileMs(0.99));
    }
    // The writes, which wait for the one writer and its syncs: what crosses the limit first.
    Histogram writes;
    std::uint64_t writeErrors = 0;
    for (int c : {kCreateGame, kStartGame, kMakeMovement, kGameOver}) {
      writes.merge(total.byCommand[c]);
      writeErrors += total.errorsByCommand[c];
    }
    std::printf("%-14s %11llu %9.0f %8llu %8.2f %8.2f\n", "writes",
                static_cast<unsigned long long>(writes.total()),
                static_cast<double>(writes.total()) / window,
                static_cast<unsigned long long>(writeErrors), writes.quantileMs(0.5),
                writes.quantileMs(0.99));
    // Every command but the polls: a server may hold a poll until the game changes, so the
    // polls' latency is the game's pace, not the server's; their part is the "seen after" below.
    std::uint64_t otherErrors = 0;
    for (int c = 0; c < kCommands; ++c)
      if (c != kGetGameData) otherErrors += total.errorsByCommand[c];
    std::printf("%-14s %11llu %9.0f %8llu %8.2f %8.2f\n", "all but polls",
                static_cast<unsigned long long>(total.others.total()),
                static_cast<double>(total.others.total()) / window,
                static_cast<unsigned long long>(otherErrors), total.others.quantileMs(0.5),
                total.others.quantileMs(0.99));
    std::printf("%-14s %11llu %9.0f %8llu %8.2f %8.2f\n", "all",
                static_cast<unsigned long long>(total.all.total()),
                static_cast<double>(total.all.total()) / window,
                static_cast<unsigned long long>(total.errors()), total.all.quantileMs(0.5),
                total.all.quantileMs(0.99));
    if (total.errors() > 0) {
      std::printf("errors:");
      for (int k = 0; k < kErrorKinds; ++k)
        std::printf(" %s %llu;", kErrorNames[k],
                    static_cast<unsigned long long>(total.errorsByKind[k]));
      std::printf("\n");
    }
    const double answeredAll = static_cast<double>(total.all.total());
    std::printf(
        "answered 200: %llu, p50 %.2f ms, p99 %.2f ms; answered 503 (busy): %llu, %.1f %% of the "
        "answers, p50 %.2f ms, p99 %.2f ms\n",
        static_cast<unsigned long long>(total.ok.total()), total.ok.quantileMs(0.5), total.ok.quantileMs(0.99),
        static_cast<unsigned long long>(total.busy.total()),
        answeredAll > 0 ? 100.0 * static_cast<double>(total.busy.total()) / answeredAll : 0.0,
        total.busy.quantileMs(0.5), total.busy.quantileMs(0.99));
    const double serverCores = (serverAfter - serverBefore) / window;
    const double ownCores = (ownAfter - ownBefore) / window;
    std::printf(
        "moves acknowledged: %.0f/s, matches finished: %.1f/s; server CPU %.2f cores, generator "
        "CPU %.2f cores\n",
        static_cast<double>(total.moves) / window,
        static_cast<double>(total.matchesFinished) / window, serverCores, ownCores);
    const double rate = static_cast<double>(total.all.total()) / window;
    const double perMatch = rate / static_cast<double>(matches);
    const Histogram& polls = total.byCommand[kGetGameData];
    std::printf(
        "moves seen by the opponent after their acknowledgement: %llu, p50 %.2f ms, p99 %.2f ms "
        "(%llu seen before the mover's answer came, counted as 0; %llu acknowledged and not seen "
        "by the end)\n",
        static_cast<unsigned long long>(total.seenAfter.total()), total.seenAfter.quantileMs(0.5),
        total.seenAfter.quantileMs(0.99),
        static_cast<unsigned long long>(total.seenBeforeAcknowledged),
        static_cast<unsigned long long>(total.unseen));
    std::printf(
        "requests a second per match: %.3f (polls %.3f); connections: %llu open at the end, %llu "
        "opened in the window, %llu requests waited for one; polls out over %d ms (held) at "
        "once: at most %llu\n",
        perMatch, static_cast<double>(polls.total()) / window / static_cast<double>(matches),
        static_cast<unsigned long long>(total.connections),
        static_cast<unsigned long long>(total.connectionsOpened),
        static_cast<unsigned long long>(total.waitedForConnection), settings.heldAfterMs,
        static_cast<unsigned long long>(total.heldAtMost));
    if (!settings.parts.empty()) {
      std::printf("CPU by part:");
      for (std::size_t i = 0; i < settings.parts.size(); ++i)
        std::printf(" %s %.2f cores (%.0f us/request);", settings.parts[i].first.c_str(),
                    partCores[i], rate > 0 ? partCores[i] / rate * 1e6 : 0.0);
      std::printf("\n");
    }
    std::printf(
        "result matches=%ld rate=%.0f p50_ms=%.2f p99_ms=%.2f errors=%llu server_cores=%.2f "
        "generator_cores=%.2f writes_p50_ms=%.2f writes_p99_ms=%.2f",
        matches, rate, total.all.quantileMs(0.5), total.all.quantileMs(0.99),
        static_cast<unsigned long long>(total.errors()), serverCores, ownCores,
        writes.quantileMs(0.5), writes.quantileMs(0.99));
    for (std::size_t i = 0; i < settings.parts.size(); ++i)
      std::printf(" %s_cores=%.2f", settings.parts[i].first.c_str(), partCores[i]);
    std::printf(
        " others_p50_ms=%.2f others_p99_ms=%.2f polls_p50_ms=%.2f polls_p99_ms=%.2f "
        "seen_after_p50_ms=%.2f seen_after_p99_ms=%.2f seen_moves=%llu requests_per_match_s=%.3f "
        "connections=%llu held_polls=%llu",
        total.others.quantileMs(0.5), total.others.quantileMs(0.99), polls.quantileMs(0.5),
        polls.quantileMs(0.99), total.seenAfter.quantileMs(0.5), total.seenAfter.quantileMs(0.99),
        static_cast<unsigned long long>(total.seenAfter.total()), perMatch,
        static_cast<unsigned long long>(total.connections),
        static_cast<unsigned long long>(total.heldAtMost));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc == 6) {
      seedPlayers(argv[2], argv[3], std::stol(argv[4]), argv[5]);
      return 0;
    }
    if (mode == "ceiling" && argc == 4) return ceiling(argv[2], std::stod(argv[3]));
    if (mode == "run" && argc >= 6) return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "velmora-bench-capacity: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: velmora-bench-capacity seed DB SECRET_FILE PLAYERS PLAYERS_FILE\n"
               "       velmora-bench-capacity ceiling DIR SECONDS\n"
               "       velmora-bench-capacity run HOST PORT PLAYERS_FILE MATCHES [threads=4]\n"
               "           [connections=4096] [held_after=500] [max_connections=N]\n"
               "           [read_timeout=5] [ramp=10] [warmup=15] [measure=20] [server_pid=PID]\n"
               "           [seed=1] [part=NAME:PID[,PID...]...]\n";
  return 2;
}
