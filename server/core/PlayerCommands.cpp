// Players: registration and log-in. Both spend an argon2id hash of the client's digest (tens of
// milliseconds), so they run on the hashing pool, where waiting for the store's writer is
// allowed; the hashes themselves are made outside any unit of work, so the writer never waits
// for one. Both are bounded per source address (Limits.h), so that guesses are slowed without
// locking anyone out of their account from elsewhere.

#include <optional>

#include "server/core/Answers.h"
#include "server/core/Commands.h"
#include "server/core/Limits.h"

namespace velmora::server::commands {

namespace {

const char* const kTooManyFromSource = "Too many log-ins from your network: wait a few minutes and try again.";

CommandResponse idAndToken(ServiceState& state, std::int64_t playerId) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  key(w, "id_player");
  w.Int64(playerId);
  key(w, "token");
  string(w, state.issueToken(playerId));
  w.EndObject();
  return answer(buffer.GetString());
}

}  // namespace

Step addPlayer(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::string& nickname = p.text("nickname");
  const std::string& email = p.text("email");
  const std::string& digest = p.text("pass");
  // Shown to the player, so answered as refusals the client displays (status 200).
  if (!validNickname(nickname)) return refused("The nickname must have 3 to 20 letters, digits, '_', '-' or '.'.");
  if (!validEmail(email)) return refused("That e-mail address is not valid.");
  const std::string key = nicknameKey(nickname);
  // Counted before the nickname is looked up, so that a source cannot probe for taken
  // nicknames past the bound either.
  if (limits::boundedSource(request.source) && !state.registrations.admit(request.source, state.nowMs())) {
    return refused("Too many registrations from your network: wait an hour and try again.");
  }
  {
    auto tx = state.store->beginRead();
    if (tx->playerByNicknameKey(key)) return refused("That nickname is already taken.");
  }
  PlayerRecord player;
  player.nickname = nickname;
  player.nicknameKey = key;
  player.email = email;
  player.passwordHash = state.hasher.hash(digest);  // slow on purpose: outside any unit of work
  player.createdAt = state.nowMs();
  std::optional<std::int64_t> id;
  state.writeAndWait([&](StoreTransaction& tx) {
    id = tx.insertPlayer(player);
    if (id) tx.commit();
  });
  if (!id) return refused("That nickname is already taken.");
  return idAndToken(state, *id);
}

Step logIn(ServiceState& state, const CommandRequest& request, const Params& p) {
  const std::string& nickname = p.text("nickname");
  const std::string& digest = p.text("pass");
  static const char* const kWrong = "The nickname or the password is not correct.";
  if (!validNickname(nickname)) return refused(kWrong);
  const std::string key = nicknameKey(nickname);
  const std::string& source = request.source;
  const bool bounded = limits::boundedSource(source);
  const std::int64_t now = state.nowMs();
  if (bounded && !state.logins.admit(source, now)) return refused(kTooManyFromSource);
  std::optional<PlayerRecord> player;
  enum class Throttle { none, nickname, source } throttled = Throttle::none;
  // Each try is counted as a failure before it is checked and forgiven after a success, so
  // that parallel guesses cannot slip past the limit. The failures counted are this source's
  // alone: another source's guesses never refuse a player's own right password. The unit may
  // be run again after losing a race with another transaction, so it sets what it finds
  // afresh each time.
  state.writeAndWait([&](StoreTransaction& tx) {
    throttled = Throttle::none;
    player.reset();
    if (bounded &&
        tx.countLoginFailuresFrom(source, now - limits::kSourceFailureWindowMs) >= limits::kLoginFailuresPerSource) {
      throttled = Throttle::source;
      return;
    }
    if (tx.countLoginFailures(key, source, now - limits::kLoginFailureWindowMs) >=
        limits::kLoginFailuresPerNickname) {
      throttled = Throttle::nickname;
      return;
    }
    tx.recordLoginFailure(key, source, now);
    player = tx.playerByNicknameKey(key);
    tx.commit();
  });
  if (throttled == Throttle::source) return refused(kTooManyFromSource);
  if (throttled == Throttle::nickname) {
    return refused("Too many failed log-ins for this nickname: wait a minute and try again.");
  }
  bool ok = state.hasher.verify(player ? player->passwordHash : state.unknownPlayerHash, digest);
  if (!ok || !player) return refused(kWrong);
  // A hash made with an older cost is replaced, hashed here and not in the writer's turn.
  std::optional<std::string> rehashed;
  if (state.hasher.needsRehash(player->passwordHash)) rehashed = state.hasher.hash(digest);
  const std::int64_t playerId = player->id;
  state.writeAndWait([&](StoreTransaction& tx) {
    tx.clearLoginFailures(key, source);
    if (rehashed) tx.updatePasswordHash(playerId, *rehashed);
    tx.commit();
  });
  return idAndToken(state, playerId);
}

}  // namespace velmora::server::commands
