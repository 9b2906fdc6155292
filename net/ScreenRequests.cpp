#include "net/ScreenRequests.h"

#include <string>
#include <utility>

ScreenRequests::~ScreenRequests() { ignoreAll(); }

void ScreenRequests::send(DataProtocol protocol, HTTPClient::ResponseCallback onAnswer) {
  // A sender held only here has had its answer (its request is gone); the rest stay.
  std::erase_if(senders_,
                [](const std::shared_ptr<HTTPClient>& sender) { return sender.use_count() == 1; });
  std::shared_ptr<HTTPClient> sender = HTTPClient::create();
  sender->responseCallback = std::move(onAnswer);
  senders_.push_back(sender);
  const std::string json = sender->createJson(std::move(protocol));
  sender->sendRequest(json.c_str());
}

void ScreenRequests::ignoreAll() {
  for (auto& sender : senders_) sender->ignoreResponse = true;
  senders_.clear();
}
