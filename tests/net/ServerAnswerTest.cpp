// The one answer check every handler starts from: the convention's order (no answer, status,
// body, refusal) and the texts a handler shows for each failure.

#include <gtest/gtest.h>

#include "engine/platform/HttpTransport.h"
#include "net/ServerAnswer.h"

namespace {

using Outcome = net::ServerAnswer::Outcome;

// With succeeded false no answer arrived, and status and body then carry no meaning.
engine::HttpResponse response(bool succeeded, long status, const std::string& body) {
  engine::HttpResponse r;
  r.succeeded = succeeded;
  r.statusCode = status;
  r.body.assign(body.begin(), body.end());
  return r;
}

// Differs from a plain missing answer in the flag alone, which changes the text shown but not the
// outcome.
engine::HttpResponse certificateRefused() {
  engine::HttpResponse r = response(false, 0, "");
  r.certificateRefused = true;
  return r;
}

TEST(ServerAnswerTest, EachOutcomeInTheConventionsOrderWithTheTextItShows) {
  struct Case {
    const char* name;
    engine::HttpResponse response;
    Outcome outcome;
    bool bodyParsed;
    std::string failureText;
  };
  // The order shows where two conditions meet. A 500 with an error_message is BadStatus and not
  // Refused, so its message stays hidden, yet its body is still parsed. Without an answer even a
  // valid body is left unparsed. An error_message of the wrong type still counts as a refusal, but
  // has no text of its own to show.
  const Case cases[] = {
      {"no answer", response(false, 0, ""), Outcome::NoAnswer, false, "An error has ocurred."},
      {"no answer, whatever the body", response(false, 0, "{}"), Outcome::NoAnswer, false,
       "An error has ocurred."},
      {"no answer: the server's certificate did not verify", certificateRefused(),
       Outcome::NoAnswer, false, "The server's certificate is not trusted."},
      {"server error with JSON", response(true, 500, R"({"error_message":"x"})"),
       Outcome::BadStatus, true, "An error has ocurred."},
      {"server error, not JSON", response(true, 502, "<html>"), Outcome::BadStatus, false,
       "An error has ocurred."},
      {"200, not JSON", response(true, 200, "<html>"), Outcome::Malformed, false,
       "Json has errors!!!"},
      {"200, empty", response(true, 200, ""), Outcome::Malformed, false, "Json has errors!!!"},
      {"refusal", response(true, 200, R"({"error_message":"Nickname taken"})"), Outcome::Refused,
       true, "Nickname taken"},
      {"refusal whose message is no string", response(true, 200, R"({"error_message":7})"),
       Outcome::Refused, true, "Json has errors!!!"},
      {"accepted", response(true, 200, R"({"id_player":7})"), Outcome::Accepted, true, ""},
      {"a top-level array has no members", response(true, 200, R"(["error_message"])"),
       Outcome::Accepted, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const net::ServerAnswer answer(c.response);
    EXPECT_EQ(answer.outcome(), c.outcome);
    EXPECT_EQ(answer.bodyParsed(), c.bodyParsed);
    EXPECT_EQ(answer.failureText(), c.failureText);
    EXPECT_EQ(answer.accepted(), c.outcome == Outcome::Accepted);
    // Malformed and Refused are neither accepted nor failed, so a handler must not take an answer
    // that has not failed for a good one.
    EXPECT_EQ(answer.failed(), c.outcome == Outcome::NoAnswer || c.outcome == Outcome::BadStatus);
  }
}

TEST(ServerAnswerTest, TheAcceptedBodyIsReadableAndTheMessageKeptAsSent) {
  // The response is a temporary that ends with this statement, so the document read below cannot
  // depend on it.
  const net::ServerAnswer accepted(response(true, 200, R"({"id_game":42})"));
  ASSERT_TRUE(accepted.document().IsObject());
  EXPECT_EQ(accepted.document()["id_game"].GetInt(), 42);

  const std::string message = "  spaced \xC3\xA9 \"quoted\"  ";
  const net::ServerAnswer refused(
      response(true, 200, R"({"error_message":"  spaced \u00e9 \"quoted\"  "})"));
  ASSERT_TRUE(refused.errorMessage());
  EXPECT_EQ(*refused.errorMessage(), message);
}

}  // namespace
