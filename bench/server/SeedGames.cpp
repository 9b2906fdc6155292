// velmora-bench-seed: fills a running velmora-server with games through the real commands, so
// that the load benchmark measures the server on realistic data, and writes what the wrk
// scripts send.
//
//   velmora-bench-seed HOST PORT OUT_DIR [READ_GAMES=1000] [MOVE_GAMES=3000] [THREADS=4]
//
// Writes into OUT_DIR:
//   reads.txt     one getGameData target per line, one per running game of the read set
//   moves.txt     "TOKEN TARGET" lines: nine legal makeMovement requests per game of the move
//                 set that end in a draw, ordered turn after turn across the games (see move.lua)
//   sample.json   the body of one getGameData answer, the size the static ceiling serves

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GameTarget.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string target(const std::string& command, const std::map<std::string, std::string>& parameters) {
  return velmora::bench::gameTarget(command, parameters);
}

// One keep-alive connection to the server.
class Connection {
 public:
  Connection(const std::string& host, const std::string& port) : stream_(ioc_) {
    tcp::resolver resolver(ioc_);
    stream_.connect(resolver.resolve(host, port));
    host_ = host + ":" + port;
  }

  std::string get(const std::string& path, const std::string& token, int* status = nullptr) {
    http::request<http::empty_body> request{http::verb::get, path, 11};
    request.set(http::field::host, host_);
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    http::write(stream_, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream_, buffer, response);
    if (status) *status = response.result_int();
    return response.body();
  }

  rapidjson::Document command(const std::string& name, const std::map<std::string, std::string>& parameters,
                              const std::string& token = "") {
    int status = 0;
    std::string body = get(target(name, parameters), token, &status);
    rapidjson::Document json;
    json.Parse(body.c_str());
    if (status != 200 || json.HasParseError() || !json.IsObject() || json.HasMember("error_message")) {
      throw std::runtime_error(name + " answered " + std::to_string(status) + ": " + body);
    }
    return json;
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  std::string host_;
};

struct Player {
  std::string id;
  std::string token;
};

Player addPlayer(Connection& connection, const std::string& nickname) {
  rapidjson::Document json = connection.command(
      "addPlayer", {{"nickname", nickname}, {"email", nickname + "@bench.example"}, {"pass", std::string(32, 'a')}});
  return {std::to_string(json["id_player"].GetInt64()), json["token"].GetString()};
}

struct Game {
  std::string id;
  Player x;
  Player o;
};

// A full board without a line, so no move before the ninth ends the game: X O X / X O O / O X X.
const int kDraw[9][2] = {{0, 2}, {1, 2}, {2, 2}, {1, 1}, {0, 1}, {2, 1}, {1, 0}, {0, 0}, {2, 0}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: velmora-bench-seed HOST PORT OUT_DIR [READ_GAMES] [MOVE_GAMES] [THREADS]\n";
    return 2;
  }
  const std::string host = argv[1];
  const std::string port = argv[2];
  const std::string out = argv[3];
  const int readGames = argc > 4 ? std::stoi(argv[4]) : 1000;
  const int moveGames = argc > 5 ? std::stoi(argv[5]) : 3000;
  const int threads = argc > 6 ? std::stoi(argv[6]) : 4;
  const int total = readGames + moveGames;

  try {
    // Each seeding thread has its own pair of players: a player who creates a game gives up
    // their other open games, so one creator must not race with itself.
    std::vector<Game> games(static_cast<std::size_t>(total));
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::string failure;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        try {
          Connection connection(host, port);
          Player x = addPlayer(connection, "benchx" + std::to_string(t));
          Player o = addPlayer(connection, "bencho" + std::to_string(t));
          for (int i; (i = next.fetch_add(1)) < total;) {
            rapidjson::Document created = connection.command("createGame", {{"playerId", x.id}}, x.token);
            std::string id = std::to_string(created["id_game"].GetInt64());
            connection.command("startGame", {{"gameId", id}, {"playerId", o.id}}, o.token);
            games[static_cast<std::size_t>(i)] = {id, x, o};
          }
        } catch (const std::exception& error) {
          std::lock_guard lock(failureMutex);
          failure = error.what();
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    if (!failure.empty()) throw std::runtime_error(failure);

    std::ofstream reads(out + "/reads.txt");
    for (int i = 0; i < readGames; ++i) reads << target("getGameData", {{"gameId", games[i].id}}) << "\n";
    std::ofstream moves(out + "/moves.txt");
    for (int turn = 1; turn <= 9; ++turn) {
      for (int i = readGames; i < total; ++i) {
        const Game& g = games[static_cast<std::size_t>(i)];
        const Player& mover = turn % 2 == 1 ? g.x : g.o;
        const Player& other = turn % 2 == 1 ? g.o : g.x;
        moves << mover.token << " "
              << target("makeMovement", {{"gameId", g.id},
                                         {"nextPlayerId", other.id},
                                         {"playerId", mover.id},
                                         {"turn", std::to_string(turn)},
                                         {"xPosition", std::to_string(kDraw[turn - 1][0])},
                                         {"yPosition", std::to_string(kDraw[turn - 1][1])}})
              << "\n";
      }
    }
    Connection connection(host, port);
    std::string sample = connection.get(target("getGameData", {{"gameId", games[0].id}}), "");
    std::ofstream(out + "/sample.json", std::ios::binary) << sample;
    std::cout << "seeded " << readGames << " running games to read and " << moveGames
              << " to play; a getGameData answer is " << sample.size() << " bytes\n";
  } catch (const std::exception& error) {
    std::cerr << "velmora-bench-seed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
