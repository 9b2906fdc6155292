#pragma once
// The handlers of the game's commands, grouped by area (one source file each). A handler runs
// after its command's parameters have passed the table's rules; it checks the token, applies
// the rules and answers, or gives back the writing unit of work that answers.

#include <cstdint>
#include <vector>

#include "server/core/CommandTable.h"
#include "server/core/ServiceState.h"

namespace velmora::server::commands {

// Players (PlayerCommands.cpp): both spend a password hash, on the hashing pool.
Step addPlayer(ServiceState& state, const CommandRequest& request, const Params& p);
Step logIn(ServiceState& state, const CommandRequest& request, const Params& p);

// Lobby (LobbyCommands.cpp).
Step getDefinitions4OnlineMode(ServiceState& state, const CommandRequest& request, const Params& p);
Step getOpponents(ServiceState& state, const CommandRequest& request, const Params& p);
Step getScore(ServiceState& state, const CommandRequest& request, const Params& p);
// Public: the creator's nickname and whether the game can still be joined, for a player who
// follows its link.
Step getInvite(ServiceState& state, const CommandRequest& request, const Params& p);
Step createGame(ServiceState& state, const CommandRequest& request, const Params& p);
Step startGame(ServiceState& state, const CommandRequest& request, const Params& p);

// Play (PlayCommands.cpp).
Step getGameData(ServiceState& state, const CommandRequest& request, const Params& p);
Step makeMovement(ServiceState& state, const CommandRequest& request, const Params& p);
// The player's device made this state of the game itself (its creation, its join, its move):
// its next poll has nothing new and waits for the game to change (PollHolds.h). Nothing when
// holds is null (polls are not held).
void deviceMade(PollHolds* holds, const GameRecord& g, const std::vector<MoveRecord>& moves, std::int64_t player);

// End of a game (EndOfGameCommands.cpp).
Step gameOver(ServiceState& state, const CommandRequest& request, const Params& p);
Step leaveGame(ServiceState& state, const CommandRequest& request, const Params& p);
Step retryNewGame(ServiceState& state, const CommandRequest& request, const Params& p);

}  // namespace velmora::server::commands
