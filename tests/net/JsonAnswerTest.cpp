/*
 * Checks how an answer's bytes become a JSON document and how single members are read from it.
 * parseBody fills the document, and the readers then return an empty result for a member that is
 * absent or of another type, so a handler can test the result instead of the JSON type. Each test
 * builds its response in memory and needs neither engine nor server.
 */
#include <gtest/gtest.h>

#include "engine/platform/HttpTransport.h"
#include "net/JsonAnswer.h"

namespace {

// Copied by iterators, so NUL bytes inside the body are kept.
engine::HttpResponse answer(const std::string& body) {
  engine::HttpResponse r;
  r.succeeded = true;
  r.statusCode = 200;
  r.body.assign(body.begin(), body.end());
  return r;
}

TEST(JsonAnswerTest, BodyIsParsedUpToItsFirstNulByte) {
  struct Case {
    const char* name;
    std::string body;
    bool parses;
  };
  // The explicit lengths keep the NUL in the string: 15 bytes of JSON, the NUL and 9 bytes of
  // garbage make 25. With the NUL in front nothing is left to parse.
  const Case cases[] = {
      {"plain object", R"({"id_player":7})", true},
      {"NUL then garbage", std::string("{\"id_player\":7}\0{not json", 25), true},
      {"NUL at the end", std::string("{\"id_player\":7}\0", 16), true},
      {"NUL first", std::string("\0{\"id_player\":7}", 16), false},
      {"empty", "", false},
      {"not JSON", "<html>", false},
      {"trailing text", R"({"id_player":7} and more)", false},
      {"array", "[1,2]", true},
      // However deep an answer nests, reading it ends without overflowing the stack.
      {"nested a million levels deep, cut short", std::string(1'000'000, '['), false},
      {"nested a million levels deep", std::string(1'000'000, '[') + std::string(1'000'000, ']'),
       true},
  };
  for (const Case& c : cases) {
    rapidjson::Document d;
    EXPECT_EQ(net::parseBody(answer(c.body), &d), c.parses) << c.name;
    if (c.parses && d.IsObject()) {
      EXPECT_EQ(net::getInt(d, "id_player"), 7) << c.name;
    }
  }
}

TEST(JsonAnswerTest, ReadersCheckPresenceAndType) {
  rapidjson::Document d;
  ASSERT_TRUE(net::parseBody(
      answer(
          R"({"i":7,"big":2147483648,"neg":-3,"f":1.5,"s":"a\u0000b","n":null,"a":[1,2],"o":{}})"),
      &d));
  EXPECT_EQ(net::getInt(d, "i"), 7);
  EXPECT_EQ(net::getInt(d, "neg"), -3);
  // 2147483648 is one above the largest 32-bit int, so it is refused rather than wrapped;
  // getNumber below still reads it.
  EXPECT_FALSE(net::getInt(d, "big"));
  EXPECT_FALSE(net::getInt(d, "f"));
  EXPECT_FALSE(net::getInt(d, "s"));
  EXPECT_FALSE(net::getInt(d, "missing"));
  EXPECT_EQ(net::getNumber(d, "i"), 7.0);
  EXPECT_EQ(net::getNumber(d, "f"), 1.5);
  EXPECT_EQ(net::getNumber(d, "big"), 2147483648.0);
  EXPECT_FALSE(net::getNumber(d, "s"));
  EXPECT_EQ(net::getString(d, "s"), std::string("a\0b", 3));
  EXPECT_FALSE(net::getString(d, "i"));
  EXPECT_FALSE(net::getString(d, "n"));
  ASSERT_NE(net::getArray(d, "a"), nullptr);
  EXPECT_EQ(net::getArray(d, "a")->Size(), 2u);
  EXPECT_EQ(net::getArray(d, "o"), nullptr);
  // A member that is null counts as present, though getString gives nothing for it.
  EXPECT_TRUE(net::hasMember(d, "n"));
  EXPECT_FALSE(net::hasMember(d, "missing"));
}

// RapidJSON's own member lookup asserts on a value that is no object, so the readers have to check
// for that first.
TEST(JsonAnswerTest, NonObjectHasNoMembers) {
  for (const char* body : {R"(["error_message"])", "42", R"("error_message")", "null"}) {
    rapidjson::Document d;
    ASSERT_TRUE(net::parseBody(answer(body), &d)) << body;
    EXPECT_FALSE(net::hasMember(d, "error_message")) << body;
    EXPECT_FALSE(net::getString(d, "error_message")) << body;
    EXPECT_FALSE(net::getInt(d, "0")) << body;
    EXPECT_EQ(net::getArray(d, "a"), nullptr) << body;
  }
}

}  // namespace
