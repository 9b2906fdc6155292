#pragma once
// The requests one screen has out to the game server. Each goes through a sender of its own,
// so its answer reaches the handler it was sent with; once the screen is gone (destruction)
// or leaves (ignoreAll), every answer still on its way is dropped instead of reaching it.
// The screen owns this object; the senders live on in their requests until the last answer.

#include <memory>
#include <vector>

#include "net/DataProtocol.h"
#include "net/HTTPClient.h"

class ScreenRequests {
 public:
  ScreenRequests() = default;
  ~ScreenRequests();
  ScreenRequests(const ScreenRequests&) = delete;
  ScreenRequests& operator=(const ScreenRequests&) = delete;

  // Sends protocol; onAnswer runs on the main loop with the answer unless ignoreAll() (or the
  // end of this object) came first.
  void send(DataProtocol protocol, HTTPClient::ResponseCallback onAnswer);
  // Drops the answer of every request sent so far; later requests are answered again.
  void ignoreAll();

 private:
  std::vector<std::shared_ptr<HTTPClient>> senders_;
};
