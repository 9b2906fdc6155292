/*
 * Sorts a response into one outcome during construction; the accessors and failureText()
 * afterwards only read what was settled there.
 */
#include "net/ServerAnswer.h"

#include "engine/platform/HttpTransport.h"
#include "net/JsonAnswer.h"

namespace net {

ServerAnswer::ServerAnswer(const engine::HttpResponse& response) {
  if (!response.succeeded) {
    outcome_ = Outcome::NoAnswer;
    certificateRefused_ = response.certificateRefused;
    return;
  }
  // Parsing comes before the status check, so a 404 with a JSON body is BadStatus yet still fills
  // document(). Without an answer this point is not reached, and parsed_ stays false.
  parsed_ = parseBody(response, &document_);
  if (response.statusCode != 200) {
    outcome_ = Outcome::BadStatus;
  } else if (!parsed_) {
    outcome_ = Outcome::Malformed;
  } else if (hasMember(document_, "error_message")) {
    outcome_ = Outcome::Refused;
    errorMessage_ = getString(document_, "error_message");
  } else {
    outcome_ = Outcome::Accepted;
  }
}

std::string ServerAnswer::failureText() const {
  switch (outcome_) {
    case Outcome::NoAnswer:
      return certificateRefused_ ? kCertificateErrorText : kNetworkErrorText;
    case Outcome::BadStatus:
      return kNetworkErrorText;
    case Outcome::Malformed:
      return kJsonErrorText;
    case Outcome::Refused:
      return errorMessage_ ? *errorMessage_ : kJsonErrorText;
    case Outcome::Accepted:
      break;
  }
  return "";
}

}  // namespace net
