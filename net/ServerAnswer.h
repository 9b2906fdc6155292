#pragma once
// The one check every completion handler starts from: a server answer read in the order of the
// request envelope's convention (no answer, then a status other than 200, then a body that does
// not parse, then a refusal carrying "error_message", else accepted). Handlers differ only in
// which of these outcomes they show and where, so each maps the outcome, and none repeats the
// ladder itself.

#include <rapidjson/document.h>

#include <optional>
#include <string>

namespace engine {
struct HttpResponse;
}

namespace net {

// The texts a handler shows for a failed exchange and for a malformed answer.
inline constexpr const char* kNetworkErrorText = "An error has ocurred.";
inline constexpr const char* kJsonErrorText = "Json has errors!!!";
// Shown instead of kNetworkErrorText when the server's TLS certificate did not verify: the
// player (or the server's operator) can mend that, so it is said apart.
inline constexpr const char* kCertificateErrorText = "The server's certificate is not trusted.";

class ServerAnswer {
 public:
  enum class Outcome { NoAnswer, BadStatus, Malformed, Refused, Accepted };

  explicit ServerAnswer(const engine::HttpResponse& response);

  Outcome outcome() const { return outcome_; }
  bool accepted() const { return outcome_ == Outcome::Accepted; }
  // The exchange failed: no answer, or a status other than 200.
  bool failed() const { return outcome_ == Outcome::NoAnswer || outcome_ == Outcome::BadStatus; }
  // No answer because the server's certificate did not verify.
  bool certificateRefused() const { return certificateRefused_; }
  // Whether the body parsed, whatever the status (the lobby tests the body before the status).
  bool bodyParsed() const { return parsed_; }
  // The parsed body (a refused or accepted answer; also a parsed body with a bad status).
  const rapidjson::Document& document() const { return document_; }
  // A refusal's "error_message" when it is a string.
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  // What a handler that shows every failure shows: "An error has ocurred." for a failed
  // exchange (kCertificateErrorText when the certificate was refused), "Json has errors!!!" for a malformed answer (or a refusal whose message is not a
  // string), the server's own message for a refusal; empty when accepted.
  std::string failureText() const;

 private:
  Outcome outcome_ = Outcome::NoAnswer;
  bool parsed_ = false;
  bool certificateRefused_ = false;
  rapidjson::Document document_;
  std::optional<std::string> errorMessage_;
};

}  // namespace net
