// Players through the service: registration, log-in and its throttle, session tokens, the
// score table, the timing definitions, and the checking of every parameter.
#include "ServiceFixture.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"

namespace velmora::server::test {
namespace {

using ServicePlayersTest = ServiceFixture;

TEST_P(ServicePlayersTest, RegistrationAndLogInAnswerAnIdAndAWorkingToken) {
  TestPlayer alice = registerPlayer("Alice");
  // The nickname is spelled in another case than at registration, while the digest is the one
  // registered, so only the nickname comparison is put to the test.
  auto r = call("logIn", {{"nickname", "aLiCe"}, {"pass", digestOf("Alice")}});
  ASSERT_EQ(r.status, 200);
  auto doc = parse(r);
  EXPECT_EQ(doc["id_player"].GetInt64(), alice.id) << "nicknames compare without regard to case";
  std::string token = doc["token"].GetString();
  // Letters, digits, '-' and '_' need no escaping in a URL. The '+', '/' and '=' of ordinary
  // Base64 would, so they must not appear.
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << "the token travels in a header and a URL unescaped";
  // This uses the token from the log-in, not the one from the registration, to show that the new
  // one works too.
  EXPECT_EQ(call("createGame", {{"playerId", alice.idText()}}, token).status, 200);

  EXPECT_EQ(refusal(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("wrong")}})),
            "The nickname or the password is not correct.");
  // An unknown nickname gets the same text as a wrong password, so the answer does not tell which
  // nicknames exist.
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "nobody"}, {"pass", digestOf("Alice")}})),
            "The nickname or the password is not correct.");
  EXPECT_EQ(refusal(call("addPlayer",
                         {{"nickname", "ALICE"}, {"email", "a@b.c"}, {"pass", digestOf("x")}})),
            "That nickname is already taken.");
}

TEST_P(ServicePlayersTest, TheStoredPasswordIsAnArgon2idHashNeverTheDigest) {
  TestPlayer alice = registerPlayer("alice");
  auto tx = store().beginRead();
  auto player = tx->playerById(alice.id);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->passwordHash.rfind("$argon2id$", 0), 0u) << player->passwordHash;
  EXPECT_EQ(player->passwordHash.find(digestOf("alice")), std::string::npos);
}

TEST_P(ServicePlayersTest, TenFailedLogInsInAMinuteLockTheNicknameForThatMinute) {
  registerPlayer("alice");
  for (int i = 0; i < 10; ++i) {
    // The failures fall at 1 s, 2 s and so on up to 10 s. The spelling alternates, so the count
    // must belong to the nickname without regard to case; counted apart, each spelling would have
    // only five.
    advanceMs(1000);
    EXPECT_EQ(refusal(call("logIn",
                           {{"nickname", i % 2 ? "ALICE" : "alice"}, {"pass", digestOf("guess")}})),
              "The nickname or the password is not correct.")
        << "try " << i + 1;
  }
  const std::string locked =
      "Too many failed log-ins for this nickname: wait a minute and try again.";
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}})), locked)
      << "even the right password waits";
  TestPlayer bob = registerPlayer("bob");
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "bob"}, {"pass", digestOf("bob")}})), "")
      << "one nickname only";
  // The clock stands at 10,000 ms after the loop and at 61,001 ms after this step. The failure
  // made at 1,000 ms is then 60,001 ms old, just past the minute, which leaves nine that still
  // count.
  advanceMs(51'001);  // the first failure is now more than a minute old
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}})), "");
}

TEST_P(ServicePlayersTest, ForgedExpiredAndForeignTokensAreRefused) {
  TestPlayer alice = registerPlayer("alice");
  TestPlayer bob = registerPlayer("bob");
  std::string forged = alice.token;
  forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';

  ServiceConfig other = testConfig();
  other.tokenSecret = "another server's secret, not ours";
  restart(other);  // a server with another secret on the same database
  auto strangerDoc = parse(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}}));
  std::string foreign = strangerDoc["token"].GetString();
  restart(testConfig());

  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"missing", ""},
      {"forged", forged},
      {"truncated", alice.token.substr(0, alice.token.size() - 1)},
      {"signed with another secret", foreign},
      {"another player's", bob.token},
      {"not a token at all", "' OR 1=1 --"},
  };
  for (const auto& c : cases) {
    auto r = call("createGame", {{"playerId", alice.idText()}}, c.token);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.outcome, Outcome::forbidden) << c.what;
    EXPECT_TRUE(parse(r).HasMember("error_message")) << c.what;
  }
  advanceMs(
      std::chrono::duration_cast<std::chrono::milliseconds>(testConfig().tokenLifetime).count());
  EXPECT_EQ(call("createGame", {{"playerId", alice.idText()}}, alice.token).status, 403)
      << "expired";
}

TEST_P(ServicePlayersTest, EveryCommandThatActsForAPlayerNeedsThatPlayersToken) {
  TestPlayer alice = registerPlayer("alice");
  TestPlayer bob = registerPlayer("bob");
  std::int64_t id = startedGame(alice, bob);
  const std::string game = std::to_string(id);
  // Each command gets complete, well-formed parameters that name alice as the acting player, so a
  // 403 cannot be mistaken for the 400 that a malformed request gets.
  const std::map<std::string, std::map<std::string, std::string>> commands = {
      {"createGame", {{"playerId", alice.idText()}}},
      {"startGame", {{"gameId", game}, {"playerId", alice.idText()}}},
      {"getOpponents", {{"playerId", alice.idText()}}},
      {"makeMovement",
       {{"gameId", game},
        {"xPosition", "0"},
        {"yPosition", "0"},
        {"playerId", alice.idText()},
        {"nextPlayerId", bob.idText()},
        {"turn", "1"}}},
      {"retryNewGame",
       {{"lastGameId", game}, {"playerId1", alice.idText()}, {"playerId2", bob.idText()}}},
      {"gameOver",
       {{"gameId", game},
        {"playerId1", alice.idText()},
        {"playerId2", bob.idText()},
        {"result", "1"}}},
      {"leaveGame",
       {{"lastGameId", game}, {"playerId1", alice.idText()}, {"playerId2", bob.idText()}}},
  };
  TestPlayer carol = registerPlayer("carol");
  for (const auto& [command, params] : commands) {
    EXPECT_EQ(call(command, params).status, 403) << command << " without a token";
    // Carol is registered and her token is good, which shows that being logged in is not enough:
    // the token must belong to the player named in the request.
    EXPECT_EQ(call(command, params, carol.token).status, 403)
        << command << " with a stranger's token";
  }
  for (const char* open : {"getDefinitions4OnlineMode", "getScore"})
    EXPECT_EQ(call(open).status, 200) << open;
  EXPECT_EQ(call("getGameData", {{"gameId", game}}).status, 200);
  // If leaveGame had gone through for a stranger, the status would be "cancelled" here.
  EXPECT_STREQ(poll(id)["status"].GetString(), "running")
      << "nothing was changed by the refused commands";
}

TEST_P(ServicePlayersTest, TheScoreTableRanksByWinsThenFewestLossesThenNickname) {
  const struct {
    const char* nickname;
    int wins, losses, draws;
  } players[] = {
      {"dave", 3, 5, 0}, {"Carol", 3, 1, 2}, {"bob", 3, 1, 0},
      {"erin", 7, 9, 1}, {"frank", 0, 0, 0}, {"gil", 0, 0, 4},
  };
  std::map<std::string, std::int64_t> ids;
  for (const auto& p : players) ids[p.nickname] = registerPlayer(p.nickname).id;
  {
    writeAndWait(store(), [&](StoreTransaction& tx) {
      for (const auto& p : players) tx.addResult(ids[p.nickname], p.wins, p.losses, p.draws);
      tx.commit();
    });
  }
  EXPECT_EQ(scores(), (std::vector<std::string>{
                          "1. erin  7 W / 9 L / 1 D",
                          "2. bob  3 W / 1 L / 0 D",
                          "3. Carol  3 W / 1 L / 2 D",
                          "4. dave  3 W / 5 L / 0 D",
                          "5. gil  0 W / 0 L / 4 D",
                      }))
      << "a player without any result is not listed";
}

TEST_P(ServicePlayersTest, TheScoreTableStopsAtAHundredRows) {
  {
    writeAndWait(store(), [&](StoreTransaction& tx) {
      for (int i = 0; i < 105; ++i) {
        PlayerRecord p;
        p.nickname = "player" + std::to_string(1000 + i);
        p.nicknameKey = p.nickname;
        p.email = "p@example.org";
        p.passwordHash = "$argon2id$unused";
        tx.addResult(*tx.insertPlayer(p), i, 0, 0);
      }
      tx.commit();
    });
  }
  auto rows = scores();
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front(), "1. player1104  104 W / 0 L / 0 D");
  EXPECT_EQ(rows.back(), "100. player1005  5 W / 0 L / 0 D");
}

TEST_P(ServicePlayersTest, AHashMadeWithAnOlderCostIsReplacedAtTheNextLogIn) {
  TestPlayer alice = registerPlayer("alice");
  auto storedHash = [&] { return store().beginRead()->playerById(alice.id)->passwordHash; };
  const std::string before = storedHash();
  ServiceConfig stronger = testConfig();
  stronger.passwordOpsLimit = 2;
  restart(stronger);  // the same server started with a higher cost
  Service& upgraded = service();
  auto r = upgraded.handle({"logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}}, ""});
  ASSERT_EQ(refusal(r), "");
  const std::string after = storedHash();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("t=2"), std::string::npos) << after;
  EXPECT_EQ(
      refusal(upgraded.handle({"logIn", {{"nickname", "alice"}, {"pass", digestOf("alice")}}, ""})),
      "")
      << "the new hash still checks the same digest";
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "alice"}, {"pass", digestOf("bob")}})),
            "The nickname or the password is not correct.");
}

TEST_P(ServicePlayersTest, TheDefinitionsCarryTheSixTimingMembersWithTheirJsonTypes) {
  auto r = call("getDefinitions4OnlineMode");
  // The text is compared whole because the number types matter: the four delays are written with a
  // decimal point, as 2.0 and not 2, and the two limits as integers.
  EXPECT_EQ(r.body,
            "{\"delay_load_opponent_list\":2.0,\"delay_state_waiting_opponent\":2.0,\"delay_4_my_"
            "timer\":1.0,"
            "\"delay_4_opponent_timer\":1.0,\"my_timer_limit\":10,\"opponent_timer_limit\":15}");
}

TEST_P(ServicePlayersTest, MalformedParametersAreRefusedWithAClearText) {
  TestPlayer alice = registerPlayer("alice");
  const std::string a = alice.idText();
  const struct {
    const char* command;
    std::map<std::string, std::string> params;
    const char* message;
  } cases[] = {
      {"dropTables", {}, "Unknown command."},
      {"", {}, "Unknown command."},
      {"getgamedata", {{"gameId", "1"}}, "Unknown command."},
      {"getGameData", {}, "The parameter \"gameId\" is missing."},
      {"getGameData", {{"gameId", ""}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData", {{"gameId", "-1"}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData", {{"gameId", "+1"}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData", {{"gameId", " 1"}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData", {{"gameId", "1e3"}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData", {{"gameId", "0x10"}}, "The parameter \"gameId\" must be a decimal number."},
      {"getGameData",
       {{"gameId", "1234567890123456789"}},
       "The parameter \"gameId\" must be a decimal number."},
      {"getGameData",
       {{"gameId", "1 OR 1=1"}},
       "The parameter \"gameId\" must be a decimal number."},
      {"getGameData",
       {{"gameId", std::string("1\0", 2)}},
       "The parameter \"gameId\" must be a decimal number."},
      {"makeMovement",
       {{"gameId", "1"},
        {"xPosition", "1"},
        {"yPosition", "one"},
        {"playerId", a},
        {"nextPlayerId", "2"},
        {"turn", "1"}},
       "The parameter \"yPosition\" must be a decimal number."},
      {"makeMovement",
       {{"gameId", "1"}, {"xPosition", "1"}, {"yPosition", "1"}, {"playerId", a}, {"turn", "1"}},
       "The parameter \"nextPlayerId\" is missing."},
      {"gameOver",
       {{"gameId", "1"}, {"playerId1", a}, {"playerId2", "2"}, {"result", "3"}},
       "The parameter \"result\" must be 0, 1 or 2."},
      {"logIn",
       {{"nickname", "alice"}, {"pass", "0123456789ABCDEF0123456789ABCDEF"}},
       "The parameter \"pass\" must be 32 lowercase hexadecimal digits."},
      {"logIn",
       {{"nickname", "alice"}, {"pass", "0123456789abcdef"}},
       "The parameter \"pass\" must be 32 lowercase hexadecimal digits."},
      {"addPlayer",
       {{"nickname", "zed"}, {"email", "z@y.x"}, {"pass", "secret"}},
       "The parameter \"pass\" must be 32 lowercase hexadecimal digits."},
      {"addPlayer",
       {{"nickname", "zed"}, {"pass", digestOf("zed")}},
       "The parameter \"email\" is missing."},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.params, alice.token);
    EXPECT_EQ(r.status, 400) << c.command << " " << r.body;
    EXPECT_EQ(r.outcome, Outcome::badRequest);
    EXPECT_EQ(parse(r)["error_message"].GetString(), std::string(c.message)) << c.command;
  }
}

TEST_P(ServicePlayersTest, NicknamesAndAddressesThePlayerTypedAreRefusedForThePlayerToRead) {
  const struct {
    const char* nickname;
    const char* email;
    const char* message;
  } cases[] = {
      {"ab", "a@b.c", "The nickname must have 3 to 20 letters, digits, '_', '-' or '.'."},
      {"abcdefghijklmnopqrstu", "a@b.c",
       "The nickname must have 3 to 20 letters, digits, '_', '-' or '.'."},
      {"al ice", "a@b.c", "The nickname must have 3 to 20 letters, digits, '_', '-' or '.'."},
      {"x'); DROP TABLE players;--", "a@b.c",
       "The nickname must have 3 to 20 letters, digits, '_', '-' or '.'."},
      {"\xC3\xA9lodie", "a@b.c",
       "The nickname must have 3 to 20 letters, digits, '_', '-' or '.'."},
      {"zed", "no-at-sign", "That e-mail address is not valid."},
      {"zed", "@b.c", "That e-mail address is not valid."},
      {"zed", "a@", "That e-mail address is not valid."},
      {"zed", "a@b@c", "That e-mail address is not valid."},
      {"zed", "a b@c", "That e-mail address is not valid."},
  };
  for (const auto& c : cases) {
    auto r = call("addPlayer",
                  {{"nickname", c.nickname}, {"email", c.email}, {"pass", digestOf("zed")}});
    EXPECT_EQ(refusal(r), c.message) << c.nickname << " / " << c.email;
    EXPECT_EQ(r.outcome, Outcome::refused);
  }
  EXPECT_EQ(service().gauges().players, 0);
}

TEST_P(ServicePlayersTest, SqlTextIsKeptAndComparedAsPlainData) {
  const std::string email = "x');DROP/**/TABLE/**/players;--@example.org";
  auto r =
      call("addPlayer", {{"nickname", "Robert.--"}, {"email", email}, {"pass", digestOf("r")}});
  ASSERT_EQ(refusal(r), "") << r.body;
  registerPlayer("alice");
  EXPECT_EQ(service().gauges().players, 2);
  EXPECT_EQ(refusal(call("logIn", {{"nickname", "robert.--"}, {"pass", digestOf("r")}})), "");
  auto tx = store().beginRead();
  auto player = tx->playerByNicknameKey("robert.--");
  ASSERT_TRUE(player);
  EXPECT_EQ(player->email, email);
  EXPECT_EQ(player->nickname, "Robert.--");
}

VELMORA_ON_EVERY_STORE(ServicePlayersTest);

}  // namespace
}  // namespace velmora::server::test
