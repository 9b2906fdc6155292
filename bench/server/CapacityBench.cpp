// velmora-bench-capacity: how many online matches one server carries. Simulates N concurrent
// matches closed-loop, the way the game client plays them: two devices a match; the joiner
// loads the lobby ("getOpponents") and joins the creator's game; the device waiting for the
// opponent polls "getGameData" every delay_state_waiting_opponent seconds (one poll out at a
// time, as the client's in-flight flag allows); the device whose turn it is thinks 1 to 3 s and
// sends "makeMovement"; a game lasts 5 to 9 moves, then both devices send "gameOver" and, a
// second later, the pair starts a new match. The simulated devices share a pool of keep-alive
// connections; a request waits for a free one, and its latency counts from the moment the
// device sends it (as a client sees it) to the end of the answer.
//
//   velmora-bench-capacity seed DB SECRET_FILE PLAYERS
//       creates the database with PLAYERS players (ids 1..PLAYERS, no real password) and the
//       secret file, without the server, so that a run need not register players one by one
//   velmora-bench-capacity ceiling DIR SECONDS
//       raw SQLite on the disk of DIR, as the server opens it (WAL, synchronous=FULL): one-row
//       durable transactions a second from one writer, and rows a second when 64 rows share
//       each commit, the ceilings of a move's write without and with group commit
//   velmora-bench-capacity run HOST PORT SECRET_FILE MATCHES SECONDS [WARMUP=20] [THREADS=4]
//                              [CONNECTIONS=1024] [SERVER_PID]
//       plays MATCHES matches (players 1..2*MATCHES) for WARMUP seconds, then measures for SECONDS
//       and prints requests/s, p50/p99/max latency, errors and the server's CPU (from SERVER_PID)
//
// An error is a request without an answer, a status other than 200, or a refusal of a command
// the simulated client only sends when it is legal (create, join, move, game over).

#include <rapidjson/document.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GameTarget.h"
#include "server/core/Service.h"
#include "server/core/SessionTokens.h"
#include "server/core/SqliteStore.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The client's default timings.
constexpr double kPollSeconds = 2.0;   // delay_state_waiting_opponent
constexpr double kLobbySeconds = 2.0;  // delay_load_opponent_list

// Moves of games that end after 5, 6, 7, 8 and 9 moves (the last with X completing the middle
// row on the ninth), with the result they give.
struct Script {
  std::vector<std::array<int, 2>> cells;
  int result;  // 1 X won, 2 O won
};
const std::array<Script, 5> kScripts = {{
    {{{1, 1}, {1, 0}, {0, 1}, {1, 2}, {2, 1}}, 1},
    {{{1, 1}, {2, 2}, {0, 0}, {2, 0}, {1, 0}, {2, 1}}, 2},
    {{{1, 0}, {0, 2}, {2, 1}, {1, 1}, {2, 2}, {0, 0}, {2, 0}}, 1},
    {{{0, 0}, {1, 1}, {2, 1}, {1, 2}, {0, 1}, {0, 2}, {1, 0}, {2, 2}}, 2},
    {{{2, 0}, {2, 2}, {1, 1}, {0, 2}, {2, 1}, {1, 0}, {1, 2}, {0, 0}, {0, 1}}, 1},
}};

// Latencies in 10 us buckets up to 2 s.
struct Stats {
  static constexpr std::size_t kBuckets = 200000;
  std::vector<std::uint32_t> buckets = std::vector<std::uint32_t>(kBuckets + 1, 0);
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
  std::uint64_t maxMicros = 0;
  void add(Clock::duration latency) {
    auto micros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(latency).count());
    ++buckets[std::min<std::uint64_t>(micros / 10, kBuckets)];
    ++requests;
    maxMicros = std::max(maxMicros, micros);
  }
  void merge(const Stats& other) {
    for (std::size_t i = 0; i <= kBuckets; ++i) buckets[i] += other.buckets[i];
    requests += other.requests;
    errors += other.errors;
    maxMicros = std::max(maxMicros, other.maxMicros);
  }
  double percentileMs(double p) const {
    std::uint64_t want = static_cast<std::uint64_t>(p * static_cast<double>(requests));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i <= kBuckets; ++i) {
      seen += buckets[i];
      if (seen > want) return static_cast<double>(i) * 0.01;
    }
    return static_cast<double>(kBuckets) * 0.01;
  }
};

struct Request {
  bool write = false;  // a command that writes (its answer waits for a commit)
  std::string target;
  std::string token;
  Clock::time_point sent;
  std::function<void(int status, const std::string& body)> done;
};

class Worker;

// One keep-alive connection; carries one request at a time.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Worker& worker, asio::io_context& io, tcp::endpoint endpoint)
      : worker_(worker), stream_(io), endpoint_(endpoint) {}
  void carry(std::unique_ptr<Request> request);
  bool connected = false;

 private:
  void failed();
  Worker& worker_;
  beast::tcp_stream stream_;
  tcp::endpoint endpoint_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
  std::unique_ptr<Request> current_;
};

// One generator thread: its own matches, connections and statistics.
class Worker {
 public:
  Worker(tcp::endpoint endpoint, int connections) : endpoint_(endpoint) {
    for (int i = 0; i < connections; ++i)
      idle_.push_back(std::make_shared<Connection>(*this, io, endpoint));
  }
  asio::io_context io{1};
  Stats stats;
  Stats writes;
  bool measuring = false;

  void send(std::string target, std::string token,
            std::function<void(int, const std::string&)> done) {
    auto request = std::make_unique<Request>();
    request->write = target.find("getGameData") == std::string::npos &&
                     target.find("getOpponents") == std::string::npos;
    request->target = std::move(target);
    request->token = std::move(token);
    request->sent = Clock::now();
    request->done = std::move(done);
    if (idle_.empty()) {
      queue_.push_back(std::move(request));
      return;
    }
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    connection->carry(std::move(request));
  }
  void finished(std::shared_ptr<Connection> connection, std::unique_ptr<Request> request,
                int status, const std::string& body) {
    if (measuring) {
      stats.add(Clock::now() - request->sent);
      if (request->write) writes.add(Clock::now() - request->sent);
      if (status != 200) ++stats.errors;
    }
    if (!queue_.empty()) {
      auto next = std::move(queue_.front());
      queue_.pop_front();
      connection->carry(std::move(next));
    } else {
      idle_.push_back(std::move(connection));
    }
    request->done(status, body);
  }
  void refusal() {
    if (measuring) ++stats.errors;
  }

 private:
  tcp::endpoint endpoint_;
  std::vector<std::shared_ptr<Connection>> idle_;
  std::deque<std::unique_ptr<Request>> queue_;
};

void Connection::carry(std::unique_ptr<Request> request) {
  current_ = std::move(request);
  auto self = shared_from_this();
  auto write = [self] {
    self->request_ = {http::verb::get, self->current_->target, 11};
    self->request_.set(http::field::host, "127.0.0.1");
    if (!self->current_->token.empty())
      self->request_.set(http::field::authorization, "Bearer " + self->current_->token);
    self->stream_.expires_after(std::chrono::seconds(10));
    http::async_write(self->stream_, self->request_, [self](beast::error_code error, std::size_t) {
      if (error) return self->failed();
      self->response_ = {};
      http::async_read(self->stream_, self->buffer_, self->response_,
                       [self](beast::error_code error, std::size_t) {
                         if (error) return self->failed();
                         auto request = std::move(self->current_);
                         if (!self->response_.keep_alive()) {
                           beast::error_code ignored;
                           self->stream_.socket().close(ignored);
                           self->connected = false;
                         }
                         self->worker_.finished(self, std::move(request),
                                                self->response_.result_int(),
                                                self->response_.body());
                       });
    });
  };
  if (connected) return write();
  stream_.expires_after(std::chrono::seconds(10));
  stream_.async_connect(endpoint_, [self, write](beast::error_code error) {
    if (error) return self->failed();
    self->connected = true;
    self->buffer_.clear();
    write();
  });
}

void Connection::failed() {
  beast::error_code ignored;
  stream_.socket().close(ignored);
  connected = false;
  auto request = std::move(current_);
  worker_.finished(shared_from_this(), std::move(request), 0, "");
}

// A long-lived pair of devices playing match after match.
class Match {
 public:
  Match(Worker& worker, std::int64_t x, std::int64_t o, const std::string& xToken,
        const std::string& oToken, std::uint32_t seed)
      : worker_(worker),
        x_{x, xToken, asio::steady_timer(worker.io)},
        o_{o, oToken, asio::steady_timer(worker.io)},
        rng_(seed) {}

  void start(double delaySeconds) {
    after(x_, delaySeconds, [this] { create(); });
  }

 private:
  struct Device {
    std::int64_t id;
    std::string token;
    asio::steady_timer timer;
    bool polling = false;  // waiting for the opponent: polls every kPollSeconds
    bool pollOut = false;  // a poll is in flight
    bool over = false;     // has sent gameOver for the current game
  };

  void after(Device& device, double seconds, std::function<void()> then) {
    device.timer.expires_after(std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
    device.timer.async_wait([then = std::move(then)](beast::error_code error) {
      if (!error) then();
    });
  }
  double think() { return std::uniform_real_distribution<double>(1.0, 3.0)(rng_); }
  Device& other(Device& d) { return &d == &x_ ? o_ : x_; }
  static std::string idText(std::int64_t id) { return std::to_string(id); }

  bool checked(int status, const std::string& body) {
    if (status == 200 && body.find("error_message") == std::string::npos) return true;
    if (status == 200) worker_.refusal();
    return false;
  }

  void create() {
    script_ = &kScripts[std::uniform_int_distribution<std::size_t>(0, kScripts.size() - 1)(rng_)];
    x_.over = o_.over = false;
    worker_.send(velmora::bench::gameTarget("createGame", {{"playerId", idText(x_.id)}}), x_.token,
                 [this](int status, const std::string& body) {
                   if (!checked(status, body)) return restart();
                   gameId_ = std::stoll(body.substr(body.find(':') + 1));
                   startPolling(x_);
                   lobby();
                 });
  }

  // The joiner loads the lobby, and picks the game at the next reload.
  void lobby() {
    worker_.send(velmora::bench::gameTarget("getOpponents", {{"playerId", idText(o_.id)}}),
                 o_.token, [this](int status, const std::string& body) {
                   if (status != 200) return restart();
                   (void)body;
                   after(o_, kLobbySeconds / 2, [this] { join(); });
                 });
  }

  void join() {
    worker_.send(velmora::bench::gameTarget(
                     "startGame", {{"gameId", idText(gameId_)}, {"playerId", idText(o_.id)}}),
                 o_.token, [this](int status, const std::string& body) {
                   if (!checked(status, body)) return restart();
                   startPolling(o_);
                 });
  }

  void startPolling(Device& device) {
    device.polling = true;
    after(device, kPollSeconds, [this, &device] { poll(device); });
  }

  void poll(Device& device) {
    if (!device.polling) return;
    after(device, kPollSeconds, [this, &device] { poll(device); });
    if (device.pollOut) return;
    device.pollOut = true;
    worker_.send(velmora::bench::gameTarget("getGameData", {{"gameId", idText(gameId_)}}),
                 device.token, [this, &device](int status, const std::string& body) {
                   device.pollOut = false;
                   if (status == 200 && device.polling) polled(device, body);
                 });
  }

  static std::int64_t member(const std::string& body, const char* name) {
    std::size_t at = body.find(name);
    if (at == std::string::npos) return -1;
    return std::atoll(body.c_str() + at + std::char_traits<char>::length(name));
  }

  void polled(Device& device, const std::string& body) {
    const bool finished = body.find("\"status\":\"finished\"") != std::string::npos;
    const bool cancelled = body.find("\"status\":\"cancelled\"") != std::string::npos;
    if (cancelled) {
      worker_.refusal();  // a game the simulated players never abandon
      device.polling = false;
      device.timer.cancel();
      return restart();
    }
    if (member(body, "\"currentplayer\":") != device.id) return;
    device.polling = false;
    device.timer.cancel();
    if (finished) return gameOver(device);
    const int turn = static_cast<int>(member(body, "\"currentturn\":"));
    after(device, think(), [this, &device, turn] { move(device, turn); });
  }

  void move(Device& device, int turn) {
    const auto& cell = script_->cells[static_cast<std::size_t>(turn - 1)];
    Device& next = other(device);
    worker_.send(
        velmora::bench::gameTarget("makeMovement", {{"gameId", idText(gameId_)},
                                                    {"nextPlayerId", idText(next.id)},
                                                    {"playerId", idText(device.id)},
                                                    {"turn", std::to_string(turn)},
                                                    {"xPosition", std::to_string(cell[0])},
                                                    {"yPosition", std::to_string(cell[1])}}),
        device.token, [this, &device, turn](int status, const std::string& body) {
          if (!checked(status, body)) return restart();
          if (turn == static_cast<int>(script_->cells.size())) return gameOver(device);
          startPolling(device);
        });
  }

  void gameOver(Device& device) {
    worker_.send(
        velmora::bench::gameTarget("gameOver", {{"gameId", idText(gameId_)},
                                                {"playerId1", idText(x_.id)},
                                                {"playerId2", idText(o_.id)},
                                                {"result", std::to_string(script_->result)}}),
        device.token, [this, &device](int status, const std::string& body) {
          checked(status, body);
          device.over = true;
          if (x_.over && o_.over) after(x_, 1.0, [this] { create(); });
        });
  }

  // After a failure, both devices stop and the pair starts over a little later.
  void restart() {
    x_.polling = o_.polling = false;
    o_.timer.cancel();
    after(x_, 2.0, [this] { create(); });
  }

  Worker& worker_;
  Device x_;
  Device o_;
  std::mt19937 rng_;
  const Script* script_ = &kScripts[0];
  std::int64_t gameId_ = 0;
};

double cpuSeconds(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

int seed(const std::string& db, const std::string& secretFile, int players) {
  velmora::server::SqliteStore store(db);
  velmora::server::loadOrCreateSecret(secretFile);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (int first = 0; first < players; first += 10000) {
    auto tx = store.begin(velmora::server::Store::Mode::Write);
    for (int i = first; i < std::min(players, first + 10000); ++i) {
      velmora::server::PlayerRecord p;
      p.nickname = p.nicknameKey = "cap" + std::to_string(i);
      p.email = p.nickname + "@bench.example";
      p.passwordHash = "$argon2id$no-log-in";  // matches no digest: these players never log in
      p.createdAt = now;
      if (tx->insertPlayer(p) != i + 1)
        throw std::runtime_error("seed: the database was not empty");
    }
    tx->commit();
  }
  std::cout << "seeded " << players << " players in " << db << "\n";
  return 0;
}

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

int run(int argc, char** argv) {
  const std::string host = argv[2];
  const auto port = static_cast<unsigned short>(std::stoi(argv[3]));
  const std::string secret = velmora::server::loadOrCreateSecret(argv[4]);
  const int matches = std::stoi(argv[5]);
  const double seconds = std::stod(argv[6]);
  const double warmup = argc > 7 ? std::stod(argv[7]) : 20;
  const int threads = argc > 8 ? std::stoi(argv[8]) : 4;
  const int connections = argc > 9 ? std::stoi(argv[9]) : 1024;
  const std::string serverPid = argc > 10 ? argv[10] : "";

  velmora::server::SessionTokens tokens(secret);
  const std::int64_t expiry = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
  tcp::endpoint endpoint(asio::ip::make_address(host), port);
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::vector<std::unique_ptr<Match>>> owned(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    workers.push_back(std::make_unique<Worker>(endpoint, std::max(1, connections / threads)));
  std::mt19937 rng(12345);
  for (int m = 0; m < matches; ++m) {
    const std::int64_t x = 2 * m + 1;
    const std::int64_t o = 2 * m + 2;
    Worker& worker = *workers[static_cast<std::size_t>(m % threads)];
    auto match = std::make_unique<Match>(worker, x, o, tokens.issue(x, expiry),
                                         tokens.issue(o, expiry), rng());
    // Matches start spread over the first poll interval, as players would arrive.
    match->start(std::uniform_real_distribution<double>(0, kPollSeconds)(rng));
    owned[static_cast<std::size_t>(m % threads)].push_back(std::move(match));
  }
  std::vector<std::thread> running;
  for (auto& worker : workers) running.emplace_back([&worker] { worker->io.run(); });

  auto atAll = [&](std::function<void(Worker&)> step) {
    for (auto& worker : workers) {
      std::atomic<bool> done{false};
      asio::post(worker->io, [&] {
        step(*worker);
        done = true;
      });
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  atAll([](Worker& w) { w.measuring = true; });
  const double cpuBefore = serverPid.empty() ? 0 : cpuSeconds(serverPid);
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Stats total;
  Stats writes;
  atAll([&](Worker& w) {
    w.measuring = false;
    total.merge(w.stats);
    writes.merge(w.writes);
  });
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = serverPid.empty() ? 0 : (cpuSeconds(serverPid) - cpuBefore) / elapsed;
  for (auto& worker : workers) worker->io.stop();
  for (auto& thread : running) thread.join();

  std::printf(
      "matches %d: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, max %.1f ms, errors %llu, server CPU "
      "%.2f cores (%d generator threads, %d connections, %.0f s measured after %.0f s)\n",
      matches, static_cast<double>(total.requests) / elapsed, total.percentileMs(0.50),
      total.percentileMs(0.99), static_cast<double>(total.maxMicros) / 1000.0,
      static_cast<unsigned long long>(total.errors), cpu, threads, connections, elapsed, warmup);
  std::printf(
      "  of which writes (create, join, move, game over): %.0f/s, p50 %.2f ms, p99 %.2f ms\n",
      static_cast<double>(writes.requests) / elapsed, writes.percentileMs(0.50),
      writes.percentileMs(0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "seed")
      return seed(argv[2], argv[3], std::stoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "ceiling") return ceiling(argv[2], std::stod(argv[3]));
    if (argc >= 7 && std::string(argv[1]) == "run") return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "velmora-bench-capacity: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: velmora-bench-capacity seed DB SECRET_FILE PLAYERS\n"
               "       velmora-bench-capacity ceiling DIR SECONDS\n"
               "       velmora-bench-capacity run HOST PORT SECRET_FILE MATCHES SECONDS [WARMUP] "
               "[THREADS] [CONNECTIONS] [SERVER_PID]\n";
  return 2;
}
