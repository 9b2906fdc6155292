#pragma once
// The invite on the waiting screen of a created online game: the link that opens the game's
// page on this server and joins that game (PAGE?join=GAMEID), shown as text, and where the
// platform can hand links on (the browser's share sheet or clipboard) a button that does so.
// It points to the game scene's "inviteLabel" and "inviteButton", which the scene owns; a
// late outcome of the button's hand-over is dropped once the offer is gone.

#include <memory>
#include <string>

namespace engine {
class Button;
class Label;
class Node;
}  // namespace engine

class InviteOffer {
 public:
  // The two nodes among root's direct children; both stay hidden until offer().
  void attach(engine::Node* root);
  // Shows the link to gameId.
  void offer(int gameId);
  // Hides it again (someone joined).
  void withdraw();
  // The link on offer, "" when none is.
  const std::string& link() const { return link_; }

  static std::string linkTo(int gameId);

 private:
  void share();

  engine::Label* label_ = nullptr;
  engine::Button* button_ = nullptr;
  std::string link_;
  std::string buttonTitle_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
