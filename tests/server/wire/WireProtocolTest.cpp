// The wire against the real binary on loopback: routes, the envelope's refusals, size limits,
// keep-alive and time-outs, every command's answer as the game client parses it, metrics and
// the request log.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "WireFixture.h"

namespace velmora::test {
namespace {

const std::string kGame = "/QuorvixServer/hola.data";

// True when the body parses as an object whose error_message is a non-empty string. The status is
// left to the caller, because refusals come both with 4xx statuses and with 200.
bool isJsonObjectWithError(const HttpAnswer& answer) {
  rapidjson::Document json = answer.json();
  return !json.HasParseError() && json.IsObject() && json.HasMember("error_message") &&
         json["error_message"].IsString() && json["error_message"].GetStringLength() > 0;
}

// Takes the envelope as plain text, so a test can send JSON that a map of strings cannot express,
// such as a repeated key, a number as a parameter or text after the object.
std::string raw(std::string_view json) { return kGame + "?params=" + urlencode(json); }

TEST_P(WireTest, RoutesAnswerHealthNotFoundAndWrongMethod) {
  startServer();
  std::optional<HttpAnswer> health = client->get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");

  // Two of these are near misses, a longer name and a path below the real one. They show that a
  // route matches the whole path and not a prefix.
  for (std::string target : {"/", "/QuorvixServer/other.data", "/QuorvixServer/hola.data/x", "/healthzz"}) {
    std::optional<HttpAnswer> answer = client->get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 404) << target;
    EXPECT_EQ(answer->header("content-type"), "application/json");
    EXPECT_TRUE(isJsonObjectWithError(*answer)) << answer->body;
  }

  for (std::string method : {"POST", "PUT", "DELETE", "HEAD"}) {
    for (const std::string& target : {std::string("/healthz"), raw(R"({"command":"getScore","parameters":{}})")}) {
      // Each combination gets its own connection, so nothing left over from one answer can be read
      // as the next. The declared length of 0 makes sure the refusal is about the method and not
      // about a body.
      WireClient other(server->host(), server->port());
      ASSERT_TRUE(other.sendRaw(method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
      std::optional<HttpAnswer> answer = other.readAnswer();
      ASSERT_TRUE(answer) << method << " " << target;
      EXPECT_EQ(answer->status, 405) << method << " " << target;
      // A 405 answer names the permitted methods in Allow. The body is not checked, since an
      // answer to HEAD carries none.
      EXPECT_EQ(answer->header("allow"), "GET");
    }
  }
}

TEST_P(WireTest, MalformedEnvelopesAreRefusedWith400AndAShortMessage) {
  startServer();
  // The well-formed envelope that several cases damage in one place. It is sent whole at the end
  // to show that it does work.
  const std::string valid = R"({"command":"getScore","parameters":{}})";
  struct Case {
    const char* name;
    std::string target;
  };
  // The cases go from the outside in: the query string, its percent escapes, the JSON text, the
  // envelope's members, and last the command and its values. The NUL case passes its length of 39
  // because a string built from the bare literal would stop at the NUL. The 8000 raw brackets must
  // stay within the target limit, or the answer would be 414 and the parser would never see them.
  const std::vector<Case> cases = {
      {"no query", kGame},
      {"no params key", kGame + "?x=1"},
      {"empty params", kGame + "?params="},
      {"params twice", raw(valid) + "&params=" + urlencode(valid)},
      {"escape with a non-hex digit", kGame + "?params=%G1" + urlencode(valid)},
      {"escape truncated to one digit", raw(valid) + "%4"},
      {"lone percent at the end", raw(valid) + "%"},
      {"not JSON", raw("hello")},
      {"JSON array", raw("[]")},
      {"JSON string", raw(R"("getScore")")},
      {"no command", raw(R"({"parameters":{}})")},
      {"command is a number", raw(R"({"command":7,"parameters":{}})")},
      {"command twice", raw(R"({"command":"getScore","command":"logIn","parameters":{}})")},
      {"no parameters", raw(R"({"command":"getScore"})")},
      {"parameters is an array", raw(R"({"command":"getScore","parameters":[]})")},
      {"parameter is a number", raw(R"({"command":"getGameData","parameters":{"gameId":1}})")},
      {"parameter is null", raw(R"({"command":"getGameData","parameters":{"gameId":null}})")},
      {"parameter is an object", raw(R"({"command":"getGameData","parameters":{"gameId":{"a":"1"}}})")},
      {"parameter twice", raw(R"({"command":"getGameData","parameters":{"gameId":"1","gameId":"2"}})")},
      {"text after the object", raw(valid + "{}")},
      {"invalid UTF-8", raw("{\"command\":\"getScore\",\"parameters\":{\"a\":\"\xff\xfe\"}}")},
      {"overlong UTF-8", raw("{\"command\":\"getScore\",\"parameters\":{\"a\":\"\xc0\xaf\"}}")},
      {"NUL byte inside", raw(std::string("{\"command\":\"getScore\0\",\"parameters\":{}}", 39))},
      {"huge number", raw(R"({"command":"getGameData","parameters":{"gameId":1e999999}})")},
      {"unknown command", raw(R"({"command":"dropEverything","parameters":{}})")},
      {"missing parameter", raw(R"({"command":"getGameData","parameters":{}})")},
      {"id with letters", raw(R"({"command":"getGameData","parameters":{"gameId":"12a"}})")},
      {"negative id", raw(R"({"command":"getGameData","parameters":{"gameId":"-1"}})")},
      {"id with a blank", raw(R"({"command":"getGameData","parameters":{"gameId":" 1"}})")},
      {"id too large", raw(R"({"command":"getGameData","parameters":{"gameId":"99999999999999999999999"}})")},
      {"deep nesting, encoded", raw(std::string(2500, '['))},
      {"deep nesting, raw brackets", kGame + "?params=" + std::string(8000, '[')},
      {"deep objects", raw([] {
         std::string text;
         // Builds 500 nested objects of five bytes each, 2500 bytes before encoding, and closes
         // none of them.
         for (int i = 0; i < 500; ++i) text += "{\"a\":";
         return text;
       }())},
  };
  for (const Case& c : cases) {
    // All cases share the fixture's client, so a refusal must leave the connection usable for the
    // next one.
    std::optional<HttpAnswer> answer = client->get(c.target);
    ASSERT_TRUE(answer) << c.name << ": no answer";
    EXPECT_EQ(answer->status, 400) << c.name << ": " << answer->body;
    EXPECT_EQ(answer->header("content-type"), "application/json") << c.name;
    EXPECT_TRUE(isJsonObjectWithError(*answer)) << c.name << ": " << answer->body;
    // The bound keeps an answer from repeating its input: the bracket cases alone send thousands
    // of bytes.
    EXPECT_LT(answer->body.size(), 200u) << c.name << ": " << answer->body;
  }
  // Still serving on the same connection.
  std::optional<HttpAnswer> score = client->get(raw(valid));
  ASSERT_TRUE(score);
  EXPECT_EQ(score->status, 200) << score->body;
}

// Each limit has its own status: 414 for the request line, 431 for the header fields and 413 for a
// body, with 400 for text that is not HTTP.
TEST_P(WireTest, OversizedRequestsAreRefusedAndTheServerGoesOn) {
  startServer();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The JSON is valid and the command exists, so the 9000 bytes of padding are the one reason to
  // refuse it.
  const std::string longParams = raw(R"({"command":"getScore","parameters":{"pad":")" + std::string(9000, 'a') + "\"}}");
  // The two cases with 40000 bytes differ in where the bytes stand. In the request line they give
  // 414, in a header field 431.
  const std::vector<Case> cases = {
      {"request line over the target limit", "GET " + longParams + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"request line over the header limit",
       "GET " + kGame + "?params=" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"header fields over the limit", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40000, 'b') + "\r\n\r\n",
       431},
      {"a body on GET", "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'c'),
       413},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    WireClient other(server->host(), server->port());
    ASSERT_TRUE(other.sendRaw(c.request)) << c.name;
    std::optional<HttpAnswer> answer = other.readAnswer();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    // The server has to end the connection after such a refusal, because unread bytes of the
    // oversized request would otherwise be taken for the start of the next one.
    EXPECT_EQ(answer->header("connection"), "close") << c.name;
  }
  // A new request after all the refusals shows that the server still accepts and answers.
  EXPECT_EQ(httpGetStatus(server->host(), server->port(), "/healthz"), 200);
}

// A body framed any way but Content-Length or a lone chunked coding is refused, and what
// follows it on the connection is never read as a request of its own (a front that frames the
// body differently would otherwise pass a hidden second request through).
TEST_P(WireTest, ATransferEncodingOtherThanALoneChunkedIsRefusedAndNothingAfterItRuns) {
  startServer();
  // An empty chunked body, then a request of its own: both framings find a request after it.
  const std::string rest = "0\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* coding;
    int status;
  };
  const std::vector<Case> cases = {
      {"xchunked", 400},
      {"chunked, identity", 400},
      {"identity", 400},
      {"gzip, chunked", 400},
      {"chunked", 200},
      {" Chunked ", 200},
  };
  for (const Case& c : cases) {
    WireClient other(server->host(), server->port());
    const std::string request = std::string("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + c.coding +
                                "\r\n\r\n" + (c.status == 200 ? std::string("0\r\n\r\n") : rest);
    ASSERT_TRUE(other.sendRaw(request)) << c.coding;
    std::optional<HttpAnswer> answer = other.readAnswer();
    ASSERT_TRUE(answer) << c.coding;
    EXPECT_EQ(answer->status, c.status) << c.coding << ": " << answer->body;
    if (c.status == 400) {
      EXPECT_EQ(answer->header("connection"), "close") << c.coding;
      EXPECT_TRUE(other.waitForClose(std::chrono::seconds(5))) << c.coding << ": the hidden request was answered";
    }
  }
  // Two fields, each "chunked" on its own, are a list as well.
  WireClient twice(server->host(), server->port());
  ASSERT_TRUE(twice.sendRaw("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
  std::optional<HttpAnswer> answer = twice.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

TEST_P(WireTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  startServer();
  const std::string score = raw(R"({"command":"getScore","parameters":{}})");
  for (int i = 0; i < 3; ++i) {
    // The middle request goes to another route, so the connection is shown to outlive a change
    // between game commands and the health check.
    std::optional<HttpAnswer> answer = client->get(i == 1 ? "/healthz" : score);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200) << i;
    EXPECT_NE(answer->header("connection"), "close");
  }
  // The count shows that one connection carried all three answers. A client that had quietly
  // reconnected would show more.
  EXPECT_EQ(client->connectionsOpened(), 1);

  // Two requests written at once come back in order on the same connection.
  ASSERT_TRUE(client->sendRaw("GET /nope HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<HttpAnswer> first = client->readAnswer();
  std::optional<HttpAnswer> second = client->readAnswer();
  ASSERT_TRUE(first && second);
  // The two statuses differ on purpose: the 404 belongs to the first request, so answers in the
  // wrong order would be noticed.
  EXPECT_EQ(first->status, 404);
  EXPECT_EQ(second->status, 200);

  // A client that asks for the connection to end gets its answer and then the close.
  ASSERT_TRUE(client->sendRaw("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::optional<HttpAnswer> last = client->readAnswer();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->header("connection"), "close");
  EXPECT_EQ(client->connectionsOpened(), 1);
}

TEST_P(WireTest, AnHttp10RequestIsAnsweredInItsVersionAndClosedUnlessItAsksToKeepTheConnection) {
  startServer();
  // HTTP/1.0 does not require a Host field, so the request has to be accepted without one.
  ASSERT_TRUE(client->sendRaw("GET /healthz HTTP/1.0\r\n\r\n"));
  std::optional<HttpAnswer> plain = client->readAnswer();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->statusLine, "HTTP/1.0 200 OK");
  // The body is "ok" and a line feed, three bytes.
  EXPECT_EQ(plain->header("content-length"), "3");
  EXPECT_EQ(plain->body, "ok\n");
  // Closing is the default in HTTP/1.0, so the answer needs no Connection field to announce it.
  EXPECT_EQ(plain->header("connection"), "");
  EXPECT_TRUE(client->waitForClose(std::chrono::seconds(30)));

  client->close();
  // The server has closed the first connection, so the requests that ask to keep it open need a
  // second one.
  ASSERT_TRUE(client->connect());
  const std::string score = raw(R"({"command":"getScore","parameters":{}})");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client->sendRaw("GET " + score + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::optional<HttpAnswer> kept = client->readAnswer();
    ASSERT_TRUE(kept) << i;
    EXPECT_EQ(kept->statusLine, "HTTP/1.0 200 OK") << i;
    // In HTTP/1.0 a client may reuse the connection only when the answer confirms it, so the field
    // must be there explicitly.
    EXPECT_EQ(kept->header("connection"), "keep-alive") << i;
    EXPECT_EQ(kept->header("content-type"), "application/json") << i;
    EXPECT_EQ(kept->header("content-length"), std::to_string(kept->body.size())) << i;
  }
  // One connection was closed after the plain request and the other carried both requests with
  // keep-alive. A third would mean that keep-alive was not honoured.
  EXPECT_EQ(client->connectionsOpened(), 2);
}

TEST_P(WireTest, IdleAndSlowConnectionsAreClosedAfterTheReadTimeout) {
  startServer({"--read-timeout", "1"});
  WireClient idle(server->host(), server->port());
  ASSERT_TRUE(idle.connect());
  WireClient slow(server->host(), server->port());
  // The bytes stop in the middle of a header name, so this connection has begun a request that
  // never completes. The idle one has sent nothing at all, and the time-out must end both.
  ASSERT_TRUE(slow.sendRaw("GET /healthz HTTP/1.1\r\nHo"));
  // The limit is one second. The 60 allowed here leave room for a slow machine and are not part of
  // the rule.
  EXPECT_TRUE(idle.waitForClose(std::chrono::seconds(60)));
  EXPECT_TRUE(slow.waitForClose(std::chrono::seconds(60)));
  EXPECT_EQ(httpGetStatus(server->host(), server->port(), "/healthz"), 200);
}

// Walks a whole online match through every command and checks each answer the way the game
// client reads it: member names, JSON types and the values the rules promise.
TEST_P(WireTest, EveryCommandAnswersInTheShapeTheClientReads) {
  startServer({"--my-timer-limit", "12", "--delay-4-my-timer", "0.5"});

  HttpAnswer definitions = send("getDefinitions4OnlineMode", {});
  {
    rapidjson::Document json = definitions.json();
    ASSERT_EQ(definitions.status, 200);
    ASSERT_TRUE(json.IsObject()) << definitions.body;
    for (const char* member : {"delay_load_opponent_list", "delay_state_waiting_opponent", "delay_4_my_timer",
                               "delay_4_opponent_timer"}) {
      ASSERT_TRUE(json.HasMember(member) && json[member].IsNumber()) << member << " in " << definitions.body;
    }
    EXPECT_DOUBLE_EQ(json["delay_4_my_timer"].GetDouble(), 0.5);
    EXPECT_DOUBLE_EQ(json["delay_load_opponent_list"].GetDouble(), 2.0);
    ASSERT_TRUE(json["my_timer_limit"].IsInt() && json["opponent_timer_limit"].IsInt()) << definitions.body;
    EXPECT_EQ(json["my_timer_limit"].GetInt(), 12);
    EXPECT_EQ(json["opponent_timer_limit"].GetInt(), 15);
  }

  // A '+' in the query is a plus, not a blank: this e-mail address must arrive unchanged.
  WirePlayer alice;
  alice.nickname = "alice";
  alice.digest = digestFor("alice");
  {
    std::string json = requestJson("addPlayer", {{"email", "alice+games@example.org"}, {"nickname", "alice"},
                                                  {"pass", alice.digest}});
    std::string target = gameTarget(json);
    std::string encodedPlus = "%2B";
    target.replace(target.find(encodedPlus), encodedPlus.size(), "+");
    std::optional<HttpAnswer> answer = client->get(target);
    ASSERT_TRUE(answer);
    rapidjson::Document parsed = answer->json();
    ASSERT_TRUE(parsed.IsObject() && parsed.HasMember("id_player") && parsed["id_player"].IsInt64()) << answer->body;
    ASSERT_TRUE(parsed.HasMember("token") && parsed["token"].IsString()) << answer->body;
    alice.id = parsed["id_player"].GetInt64();
    alice.token = parsed["token"].GetString();
  }
  WirePlayer bob = addPlayer("bob");

  HttpAnswer taken = send("addPlayer", {{"nickname", "ALICE"}, {"email", "a@b.c"}, {"pass", digestFor("x")}});
  EXPECT_EQ(taken.status, 200);
  EXPECT_TRUE(isJsonObjectWithError(taken)) << taken.body;

  HttpAnswer login = send("logIn", {{"nickname", "alice"}, {"pass", alice.digest}});
  {
    rapidjson::Document json = login.json();
    ASSERT_TRUE(json.IsObject() && json.HasMember("id_player") && json["id_player"].IsInt64()) << login.body;
    EXPECT_EQ(json["id_player"].GetInt64(), alice.id);
    EXPECT_TRUE(json.HasMember("token") && json["token"].IsString());
    EXPECT_FALSE(json.HasMember("error_message"));
  }
  HttpAnswer wrong = send("logIn", {{"nickname", "alice"}, {"pass", digestFor("wrong")}});
  EXPECT_EQ(wrong.status, 200);
  EXPECT_TRUE(isJsonObjectWithError(wrong)) << wrong.body;

  // Commands that act for a player need that player's token.
  const std::string aliceId = std::to_string(alice.id);
  const std::string bobId = std::to_string(bob.id);
  for (const std::string& token : {std::string(), bob.token, std::string("forged.token"), alice.token + "x"}) {
    HttpAnswer refused = send("createGame", {{"playerId", aliceId}}, token);
    EXPECT_EQ(refused.status, 403) << "token '" << token << "': " << refused.body;
    EXPECT_TRUE(isJsonObjectWithError(refused)) << refused.body;
  }

  HttpAnswer created = send("createGame", {{"playerId", aliceId}}, alice.token);
  rapidjson::Document createdJson = created.json();
  ASSERT_TRUE(createdJson.IsObject() && createdJson.HasMember("id_game") && createdJson["id_game"].IsInt64())
      << created.body;
  const std::int64_t gameId = createdJson["id_game"].GetInt64();
  const std::string game = std::to_string(gameId);

  HttpAnswer opponents = send("getOpponents", {{"playerId", bobId}}, bob.token);
  {
    rapidjson::Document json = opponents.json();
    ASSERT_TRUE(json.IsObject() && json.HasMember("opponents") && json["opponents"].IsArray()) << opponents.body;
    ASSERT_EQ(json["opponents"].Size(), 1u) << opponents.body;
    const rapidjson::Value& entry = json["opponents"][0];
    ASSERT_TRUE(entry.HasMember("id_game") && entry["id_game"].IsInt64() && entry.HasMember("score1") &&
                entry["score1"].IsString());
    EXPECT_EQ(entry["id_game"].GetInt64(), gameId);
    EXPECT_EQ(std::string(entry["score1"].GetString()).rfind("alice", 0), 0u) << entry["score1"].GetString();
  }

  HttpAnswer ownJoin = send("startGame", {{"gameId", game}, {"playerId", aliceId}}, alice.token);
  EXPECT_EQ(ownJoin.status, 409) << ownJoin.body;
  HttpAnswer joined = send("startGame", {{"gameId", game}, {"playerId", bobId}}, bob.token);
  EXPECT_EQ(joined.status, 200) << joined.body;
  HttpAnswer secondJoin = send("startGame", {{"gameId", game}, {"playerId", bobId}}, bob.token);
  EXPECT_EQ(secondJoin.status, 409) << secondJoin.body;

  // alice's device sees the join with its first poll since it, which gives her the first move.
  HttpAnswer fresh = send("getGameData", {{"gameId", game}}, alice.token);
  {
    rapidjson::Document json = fresh.json();
    ASSERT_TRUE(json.IsObject()) << fresh.body;
    ASSERT_TRUE(json["players"].IsArray() && json["players"].Size() == 2) << fresh.body;
    EXPECT_EQ(json["players"][0]["1"].GetInt64(), alice.id);
    EXPECT_EQ(json["players"][1]["2"].GetInt64(), bob.id);
    EXPECT_STREQ(json["status"].GetString(), "running");
    EXPECT_EQ(json["currentplayer"].GetInt64(), alice.id);
    EXPECT_EQ(json["currentturn"].GetInt(), 1);
    EXPECT_TRUE(json["movements"].IsArray() && json["movements"].Empty());
  }

  // X wins down column 0; each move as the client sends it.
  struct Move {
    const WirePlayer* player;
    const WirePlayer* next;
    int column;
    int row;
  };
  const std::vector<Move> moves = {{&alice, &bob, 0, 0}, {&bob, &alice, 1, 0}, {&alice, &bob, 0, 1},
                                   {&bob, &alice, 1, 1}, {&alice, &bob, 0, 2}};
  int turn = 1;
  for (const Move& move : moves) {
    HttpAnswer answer = send("makeMovement",
                             {{"gameId", game}, {"xPosition", std::to_string(move.column)},
                              {"yPosition", std::to_string(move.row)}, {"playerId", std::to_string(move.player->id)},
                              {"nextPlayerId", std::to_string(move.next->id)}, {"turn", std::to_string(turn)}},
                             move.player->token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(isJsonObjectWithError(answer)) << "turn " << turn << ": " << answer.body;
    ++turn;
  }
  HttpAnswer late = send("makeMovement",
                         {{"gameId", game}, {"xPosition", "2"}, {"yPosition", "2"}, {"playerId", bobId},
                          {"nextPlayerId", aliceId}, {"turn", "6"}},
                         bob.token);
  EXPECT_EQ(late.status, 200);
  EXPECT_TRUE(isJsonObjectWithError(late)) << late.body;
  HttpAnswer noToken = send("makeMovement", {{"gameId", game}, {"xPosition", "2"}, {"yPosition", "2"},
                                             {"playerId", bobId}, {"nextPlayerId", aliceId}, {"turn", "6"}});
  EXPECT_EQ(noToken.status, 403) << noToken.body;

  HttpAnswer finished = send("getGameData", {{"gameId", game}});
  {
    rapidjson::Document json = finished.json();
    ASSERT_TRUE(json.IsObject()) << finished.body;
    EXPECT_STREQ(json["status"].GetString(), "finished");
    EXPECT_EQ(json["currentplayer"].GetInt64(), bob.id);
    EXPECT_EQ(json["currentturn"].GetInt(), 6);
    const rapidjson::Value& movements = json["movements"];
    ASSERT_TRUE(movements.IsArray() && movements.Size() == moves.size()) << finished.body;
    for (rapidjson::SizeType i = 0; i < movements.Size(); ++i) {
      ASSERT_TRUE(movements[i].IsObject() && movements[i].MemberCount() == 1) << finished.body;
      const rapidjson::Value& pair = movements[i].MemberBegin()->value;
      ASSERT_TRUE(pair.IsArray() && pair.Size() == 2) << finished.body;
      ASSERT_TRUE(pair[0]["player"].IsString() && pair[1]["position"].IsArray()) << finished.body;
      EXPECT_EQ(std::string(pair[0]["player"].GetString()), std::to_string(moves[i].player->id));
      EXPECT_EQ(pair[1]["position"][0].GetInt(), moves[i].column);
      EXPECT_EQ(pair[1]["position"][1].GetInt(), moves[i].row);
    }
  }

  HttpAnswer over = send("gameOver", {{"gameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}, {"result", "1"}},
                         alice.token);
  EXPECT_EQ(over.status, 200) << over.body;

  // Bob asks first: the rematch has the roles swapped, so Bob is its player 1 (X).
  HttpAnswer bobRetry =
      send("retryNewGame", {{"lastGameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}}, bob.token);
  HttpAnswer aliceRetry =
      send("retryNewGame", {{"lastGameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}}, alice.token);
  std::int64_t rematchId = 0;
  for (auto [answer, initiator] : {std::pair{&bobRetry, 1}, std::pair{&aliceRetry, 0}}) {
    rapidjson::Document json = answer->json();
    ASSERT_TRUE(json.IsObject() && json.HasMember("errorCode") && json["errorCode"].IsInt()) << answer->body;
    EXPECT_EQ(json["errorCode"].GetInt(), 0) << answer->body;
    ASSERT_TRUE(json.HasMember("id_game") && json["id_game"].IsInt64() && json.HasMember("isInitiator") &&
                json["isInitiator"].IsInt() && json.HasMember("pPlayerId1") && json.HasMember("pPlayerId2"))
        << answer->body;
    EXPECT_EQ(json["isInitiator"].GetInt(), initiator) << answer->body;
    EXPECT_EQ(json["pPlayerId1"].GetInt64(), alice.id);
    EXPECT_EQ(json["pPlayerId2"].GetInt64(), bob.id);
    if (rematchId == 0) rematchId = json["id_game"].GetInt64();
    EXPECT_EQ(json["id_game"].GetInt64(), rematchId) << "both players are in one rematch";
  }
  EXPECT_NE(rematchId, gameId);

  HttpAnswer scores = send("getScore", {});
  {
    rapidjson::Document json = scores.json();
    ASSERT_TRUE(json.IsObject() && json.HasMember("scores") && json["scores"].IsArray()) << scores.body;
    ASSERT_EQ(json["scores"].Size(), 2u) << scores.body;
    EXPECT_STREQ(json["scores"][0]["score"].GetString(), "1. alice  1 W / 0 L / 0 D");
    EXPECT_STREQ(json["scores"][1]["score"].GetString(), "2. bob  0 W / 1 L / 0 D");
  }

  const std::string rematch = std::to_string(rematchId);
  HttpAnswer left =
      send("leaveGame", {{"lastGameId", rematch}, {"playerId1", bobId}, {"playerId2", aliceId}}, alice.token);
  EXPECT_EQ(left.status, 200) << left.body;
  HttpAnswer cancelled = send("getGameData", {{"gameId", rematch}});
  EXPECT_STREQ(cancelled.json()["status"].GetString(), "cancelled") << cancelled.body;

  // The log has one line per request with its command, outcome and game, and never a digest,
  // a token or the request's own text.
  std::string log = server->log();
  EXPECT_NE(log.find("command=makeMovement outcome=ok status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("command=startGame outcome=conflict status=409"), std::string::npos) << log;
  EXPECT_NE(log.find("game=" + game), std::string::npos) << log;
  for (const std::string& secret : {alice.digest, bob.digest, digestFor("wrong"), alice.token, bob.token}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
  }
  EXPECT_EQ(log.find("%7B"), std::string::npos);
  EXPECT_EQ(log.find("params"), std::string::npos);
}

// Sends a known set of requests to a fresh server and then compares the counters with exact
// values, so an extra request placed before the metrics page changes the expected numbers.
TEST_P(WireTest, MetricsCountCommandsByOutcomeWithABoundedLabelSet) {
  startServer();
  WirePlayer alice = addPlayer("alice");
  ASSERT_EQ(send("createGame", {{"playerId", std::to_string(alice.id)}}, alice.token).status, 200);
  EXPECT_EQ(send("getScore", {}).status, 200);
  EXPECT_EQ(send("createGame", {{"playerId", std::to_string(alice.id)}}).status, 403);
  // Three names that are no command, the last of them differing from a real one just in case. With
  // the broken escape that follows, they make the 4 counted under unknown.
  for (const char* name : {"dropTables123", "x", "getscore"}) EXPECT_EQ(send(name, {}).status, 400);
  ASSERT_TRUE(client->get(kGame + "?params=%ZZ"));

  std::optional<HttpAnswer> metrics = client->get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->header("content-type").rfind("text/plain", 0), 0u);
  const std::string& text = metrics->body;
  // The line feed after each value is part of the match, since without it a count of 1 would also
  // be found in 10 or 12. The game alice created is open but not running, hence 1 and 0, and her
  // refused second attempt accounts for the single 403.
  for (std::string line : {
           "velmora_requests_total{command=\"getScore\",outcome=\"ok\"} 1\n",
           "velmora_requests_total{command=\"addPlayer\",outcome=\"ok\"} 1\n",
           "velmora_requests_total{command=\"createGame\",outcome=\"ok\"} 1\n",
           "velmora_requests_total{command=\"createGame\",outcome=\"forbidden\"} 1\n",
           "velmora_requests_total{command=\"unknown\",outcome=\"bad_request\"} 4\n",
           "velmora_request_duration_seconds_count{command=\"getScore\"} 1\n",
           "velmora_request_duration_seconds_bucket{command=\"getScore\",le=\"+Inf\"} 1\n",
           "# TYPE velmora_request_duration_seconds histogram\n",
           "velmora_players 1\n",
           "velmora_open_games 1\n",
           "velmora_running_games 0\n",
           "velmora_http_responses_total{code=\"403\"} 1\n",
           "velmora_store_errors_total 0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << "in\n" << text;
  }
  // The pool of a store that keeps one: its size and, between requests, nobody waiting.
  const bool pooled = GetParam() == StoreKind::Postgres;
  for (std::string line :
       {"velmora_db_pool_size ", "velmora_db_pool_in_use ", "velmora_db_pool_waiting 0\n"}) {
    // Compares presence with the kind of store, so it checks both ways: the lines must be there on
    // PostgreSQL and must be missing on SQLite. The first two names end in a blank and accept any
    // value.
    EXPECT_EQ(text.find(line) != std::string::npos, pooled) << line << "in\n" << text;
  }
  // Names made up by a client must not become labels, or every new one would add another series to
  // the page.
  EXPECT_EQ(text.find("dropTables123"), std::string::npos);
  EXPECT_EQ(text.find("getscore"), std::string::npos);
}

// Random damage to real requests, and SQL text in every parameter of every command: every
// answer is a JSON object with an expected status, nothing is lost, and the server goes on.
TEST_P(WireTest, MalformedAndHostileParamsNeverBreakTheServer) {
  startServer();
  WirePlayer alice = addPlayer("alice");
  WirePlayer bob = addPlayer("bob");
  std::int64_t gameId = runningGame(alice, bob);
  const std::string game = std::to_string(gameId);
  const std::string aliceId = std::to_string(alice.id);
  const std::string bobId = std::to_string(bob.id);
  // Records one real move so that there is something to lose. The end of the test expects exactly
  // this move.
  ASSERT_EQ(send("makeMovement", {{"gameId", game}, {"xPosition", "1"}, {"yPosition", "1"}, {"playerId", aliceId},
                                  {"nextPlayerId", bobId}, {"turn", "1"}},
                 alice.token)
                .status,
            200);

  // Holds a complete set of parameters for each command, built around the running game. Both loops
  // below start from these and damage them, so a refusal comes from the damage, the game's state
  // or the missing token, not from a forgotten parameter.
  const std::map<std::string, std::map<std::string, std::string>> commands = {
      {"getDefinitions4OnlineMode", {}},
      {"logIn", {{"nickname", "alice"}, {"pass", alice.digest}}},
      {"addPlayer", {{"nickname", "carol"}, {"email", "c@example.org"}, {"pass", digestFor("carol")}}},
      {"getOpponents", {{"playerId", aliceId}}},
      {"createGame", {{"playerId", aliceId}}},
      {"startGame", {{"gameId", game}, {"playerId", bobId}}},
      {"getGameData", {{"gameId", game}}},
      {"makeMovement",
       {{"gameId", game}, {"xPosition", "0"}, {"yPosition", "0"}, {"playerId", bobId}, {"nextPlayerId", aliceId},
        {"turn", "2"}}},
      {"retryNewGame", {{"lastGameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}}},
      {"gameOver", {{"gameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}, {"result", "1"}}},
      {"leaveGame", {{"lastGameId", game}, {"playerId1", aliceId}, {"playerId2", bobId}}},
      {"getScore", {}},
  };
  // A 500 is left out on purpose: a failure inside the server must not pass as an ordinary
  // refusal.
  const std::set<int> expected = {200, 400, 403, 409};
  // The ASSERT inside the lambda leaves just the lambda, so one missing answer is reported and the
  // remaining inputs are still tried.
  auto check = [&](const std::optional<HttpAnswer>& answer, const std::string& what) {
    ASSERT_TRUE(answer) << what << ": no answer\n" << server->log();
    EXPECT_TRUE(expected.count(answer->status)) << what << ": status " << answer->status;
    rapidjson::Document json = answer->json();
    EXPECT_TRUE(!json.HasParseError() && json.IsObject()) << what << ": " << answer->body;
  };

  const std::vector<std::string> hostile = {"'; DROP TABLE players; --", "1 OR 1=1", "1; DELETE FROM games",
                                            "\" OR \"\"=\"", "%' --", "1' UNION SELECT * FROM players --"};
  for (const auto& [command, parameters] : commands) {
    for (const auto& [name, value] : parameters) {
      for (const std::string& text : hostile) {
        // Works on a copy, so one parameter at a time holds the text and the others stay valid.
        std::map<std::string, std::string> changed = parameters;
        changed[name] = text;
        // The token is the one that fits the command, so the text reaches the rules.
        const std::string& token = (command == "startGame" || command == "makeMovement") ? bob.token : alice.token;
        check(client->command(command, changed, token), command + "." + name + "=" + text);
      }
    }
  }

  // The seed is fixed and the standard defines the generator's sequence, so the random choices
  // repeat from run to run and the round number is enough to find a failing input.
  std::mt19937 random(20261223);
  for (int round = 0; round < 400; ++round) {
    auto it = commands.begin();
    std::advance(it, random() % commands.size());
    // These targets are sent without a token, unlike the requests in the loop above.
    std::string target = gameTarget(requestJson(it->first, it->second));
    // The damage starts after the equals sign. Path and key stay intact, so the request still
    // reaches the command handling and does not end as a 404.
    std::size_t start = target.find('=') + 1;
    switch (round % 4) {
      case 0:  // cut anywhere, also inside an escape
        // The remainder is smaller than the length of the value, so at least one character is cut
        // off and the value may even become empty.
        target.resize(start + random() % (target.size() - start));
        break;
      case 1:  // a stray byte, escaped as the client would
        // The byte may have any value from 0 to 255, including NUL and bytes that are not valid
        // UTF-8. It goes in before an existing character, never at the very end.
        target.insert(start + random() % (target.size() - start), urlencode(std::string(1, char(random() % 256))));
        break;
      case 2:  // a damaged escape digit
        // Overwrites one character anywhere in the value with G, %, Z or 9. Within an escape the 9
        // can leave a valid one with another meaning: %7B becomes %79, the letter y.
        target[start + random() % (target.size() - start)] = "G%Z9"[random() % 4];
        break;
      default:  // a numeric parameter grown far past any id
        // Adds between 0 and 39 nines at the end of the target. With 0 the request goes out
        // undamaged.
        target += urlencode(std::string(static_cast<std::size_t>(random() % 40), '9'));
        break;
    }
    check(client->get(target), "round " + std::to_string(round));
    // An answer may come with the end of the connection, and the next round should then start on a
    // new one.
    if (!client->connected()) client->connect();
  }

  EXPECT_EQ(httpGetStatus(server->host(), server->port(), "/healthz"), 200);
  // Nothing hostile changed what the store holds.
  HttpAnswer login = send("logIn", {{"nickname", "bob"}, {"pass", bob.digest}});
  // Bob can still log in with his digest and gets his old id, so the players' records have
  // outlived the SQL text.
  EXPECT_EQ(login.json()["id_player"].GetInt64(), bob.id) << login.body;
  HttpAnswer data = send("getGameData", {{"gameId", game}});
  rapidjson::Document json = data.json();
  // The damaged gameOver and leaveGame requests must not have ended the game.
  EXPECT_STREQ(json["status"].GetString(), "running") << data.body;
  // Of all the makeMovement requests, just the one sent before the loops may be on record.
  ASSERT_EQ(json["movements"].Size(), 1u) << data.body;
  HttpAnswer aliceLogin = send("logIn", {{"nickname", "alice"}, {"pass", alice.digest}});
  EXPECT_EQ(aliceLogin.json()["id_player"].GetInt64(), alice.id) << aliceLogin.body;
}

}  // namespace
}  // namespace velmora::test
