#include "server/core/CommandTable.h"

#include <array>

#include "server/core/Commands.h"

namespace velmora::server {

namespace {

using K = ParamKind;
constexpr ParamRule kAddPlayer[] = {{"nickname", K::text}, {"email", K::text}, {"pass", K::digest}};
constexpr ParamRule kLogIn[] = {{"nickname", K::text}, {"pass", K::digest}};
// Shared by getOpponents and createGame, so a change here affects both; kLastGame is shared in the
// same way by retryNewGame and leaveGame.
constexpr ParamRule kPlayer[] = {{"playerId", K::decimal}};
constexpr ParamRule kJoin[] = {{"gameId", K::decimal}, {"playerId", K::decimal}};
constexpr ParamRule kGame[] = {{"gameId", K::decimal}};
constexpr ParamRule kMove[] = {{"gameId", K::decimal},   {"xPosition", K::decimal},    {"yPosition", K::decimal},
                               {"playerId", K::decimal}, {"nextPlayerId", K::decimal}, {"turn", K::decimal}};
constexpr ParamRule kGameOver[] = {
    {"gameId", K::decimal}, {"playerId1", K::decimal}, {"playerId2", K::decimal}, {"result", K::decimal}};
constexpr ParamRule kLastGame[] = {{"lastGameId", K::decimal}, {"playerId1", K::decimal}, {"playerId2", K::decimal}};

constexpr std::span<const ParamRule> none{};

using E = Execution;
namespace c = commands;
constexpr const char* noGame = nullptr;
const std::array<CommandRow, kCommandCount> kTable = {{
    {"getDefinitions4OnlineMode", E::loop, none, noGame, &c::getDefinitions4OnlineMode},
    {"logIn", E::slow, kLogIn, noGame, &c::logIn},
    {"addPlayer", E::slow, kAddPlayer, noGame, &c::addPlayer},
    {"getOpponents", E::loop, kPlayer, noGame, &c::getOpponents},
    {"createGame", E::write, kPlayer, noGame, &c::createGame},
    {"startGame", E::write, kJoin, "gameId", &c::startGame},
    {"retryNewGame", E::write, kLastGame, "lastGameId", &c::retryNewGame},
    {"getGameData", E::loop, kGame, "gameId", &c::getGameData},
    {"makeMovement", E::write, kMove, "gameId", &c::makeMovement},
    {"getScore", E::loop, none, noGame, &c::getScore},
    {"gameOver", E::write, kGameOver, "gameId", &c::gameOver},
    {"leaveGame", E::write, kLastGame, "lastGameId", &c::leaveGame},
    {"getInvite", E::loop, kGame, "gameId", &c::getInvite},
}};

}  // namespace

std::string_view executionName(Execution execution) {
  switch (execution) {
    case Execution::loop:
      return "loop";
    case Execution::write:
      return "write";
    case Execution::slow:
      return "slow";
  }
  // Reached only by a value that matches no case above.
  return "loop";
}

std::span<const CommandRow> commandTable() { return kTable; }

// Compares the exact name, case included, and returns null for an unknown one. The pointer leads
// into the static table, so the caller must not free it.
const CommandRow* findCommand(std::string_view name) {
  for (const CommandRow& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace velmora::server
