#pragma once
// Seeding for the store tests: a player written straight through a store's own transaction,
// with no Service in between, so a store test needs no password hashing.

#include <cstdint>
#include <string>

#include "server/core/Store.h"

namespace velmora::server::test {

// Adds a player whose nickname is its key; returns its id, or 0 when the key is taken.
inline std::int64_t addPlayer(Store& store, const std::string& nickname) {
  auto tx = store.begin(Store::Mode::Write);
  PlayerRecord p;
  p.nickname = nickname;
  p.nicknameKey = nickname;
  p.email = nickname + "@example.org";
  p.passwordHash = "$argon2id$placeholder";
  auto id = tx->insertPlayer(p);
  tx->commit();
  return id.value_or(0);
}

}  // namespace velmora::server::test
