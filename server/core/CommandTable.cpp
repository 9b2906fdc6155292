#include "server/core/CommandTable.h"

#include <array>

#include "server/core/Commands.h"

namespace velmora::server {

namespace {

using K = ParamKind;
constexpr ParamRule kAddPlayer[] = {{"nickname", K::text}, {"email", K::text}, {"pass", K::digest}};
constexpr ParamRule kLogIn[] = {{"nickname", K::text}, {"pass", K::digest}};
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
const std::array<CommandRow, 12> kTable = {{
    {"getDefinitions4OnlineMode", E::loop, none, false, &c::getDefinitions4OnlineMode},
    {"logIn", E::slow, kLogIn, false, &c::logIn},
    {"addPlayer", E::slow, kAddPlayer, false, &c::addPlayer},
    {"getOpponents", E::loop, kPlayer, false, &c::getOpponents},
    {"createGame", E::write, kPlayer, false, &c::createGame},
    {"startGame", E::write, kJoin, true, &c::startGame},
    {"retryNewGame", E::write, kLastGame, true, &c::retryNewGame},
    {"getGameData", E::loop, kGame, true, &c::getGameData},
    {"makeMovement", E::write, kMove, true, &c::makeMovement},
    {"getScore", E::loop, none, false, &c::getScore},
    {"gameOver", E::write, kGameOver, true, &c::gameOver},
    {"leaveGame", E::write, kLastGame, true, &c::leaveGame},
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
  return "loop";
}

std::span<const CommandRow> commandTable() { return kTable; }

const CommandRow* findCommand(std::string_view name) {
  for (const CommandRow& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace velmora::server
