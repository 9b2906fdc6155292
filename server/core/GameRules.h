#pragma once
// The rules that several commands and the timed maintenance share: the move window, the hold
// of a join until the creator's device has seen it, ending a game without a board result, the
// time limits, abandonment of lobby games, and the board a game's moves make. They work on the
// records of one unit of work and commit nothing.

#include <cstdint>
#include <vector>

#include "server/core/GameBoard.h"
#include "server/core/Service.h"
#include "server/core/Store.h"

namespace velmora::server {

// How long the player to move has, counted from the previous move (or the join): the waiting
// device's opponent timer (limit ticks of its interval) and one second of slack.
std::int64_t moveWindowMs(const Definitions& definitions);

// How long a creator's device may be away and still find its game: a game can be joined while
// its creator's device has polled within this time (more than the lobby's liveness: a creator
// who hands the link on leaves the page, whose polls stop meanwhile), and a join waits this
// long for the creator's device to see it.
inline constexpr std::int64_t kJoinHoldMs = 120'000;

// A join is held until the creator's device has seen it: the game is running with both players
// but nobody is to move ("currentplayer" 0), and its deadline is the end of the hold, past
// which it ends without a result. Every other clock of the game starts with the release.
void holdJoin(GameRecord& g, std::int64_t joiner, std::int64_t now);
bool isHeld(const GameRecord& g);
// Whether asker's poll (or move) shows that the creator's device has seen the join: only the
// creator's own, named by its token (anyone may poll a game without one).
bool releasesHold(const GameRecord& g, std::int64_t asker);
// Releases a held game for asker's poll or move: the creator is to move within the move window
// from now. False when the game is not held or asker does not release it.
bool releaseHold(GameRecord& g, std::int64_t asker, std::int64_t now, std::int64_t window);

bool isPlayerOf(const GameRecord& g, std::int64_t playerId);
std::int64_t otherPlayer(const GameRecord& g, std::int64_t playerId);

// Adds a game's result to its players' records: a win for winner and a loss for loser, or a
// draw for both players when winner is 0. Nothing when the result does not count: the game
// ended before both players had made a move, or the two have had kResultsPerPair results
// counted within the last day (Limits.h).
void countResult(StoreTransaction& tx, const GameRecord& g, std::int64_t winner, std::int64_t loser,
                 std::int64_t now);

// Ends a game without a board result: the loser (if any) forfeits to the other player, which
// counts as countResult says.
void cancel(StoreTransaction& tx, GameRecord& g, std::int64_t loser, std::int64_t now);

// A running game whose player to move is late, or a rematch whose partner has not come.
bool isLate(const GameRecord& g, std::int64_t now);
// Applies the time limits to one game: a late game is cancelled with the late player losing.
// True when the game changed (the caller commits).
bool expire(StoreTransaction& tx, GameRecord& g, std::int64_t now);

// A player who creates or joins a game gives up the games they created and nobody joined
// (keep: the one they join, 0 for none).
void dropOpenGamesOf(StoreTransaction& tx, std::int64_t playerId, std::int64_t now, std::int64_t keep);

// True when asker's poll of the game changes it (its deadline has passed, or it releases the
// hold of a join), so that the poll is answered as a write, once the change is durable.
bool pollWrites(const GameRecord& g, std::int64_t asker, std::int64_t now);
// What asker's poll does to the game in the poll's unit of work: the time limits, the release
// of a held join, the lobby's keep-alive. True when the game changed (the caller commits).
bool applyPoll(StoreTransaction& tx, GameRecord& g, std::int64_t asker, std::int64_t now, std::int64_t window);

// A poll of a lobby game by its creator (or by an unnamed asker: only the creator knows a
// created game's id outside the lobby) keeps it listed. Stored at most once a second.
bool pollKeepsAlive(const GameRecord& g, std::int64_t asker, std::int64_t now);

GameBoard boardOf(const GameRecord& g, const std::vector<MoveRecord>& moves);

}  // namespace velmora::server
