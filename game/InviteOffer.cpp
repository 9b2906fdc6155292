#include "game/InviteOffer.h"

#include "engine/core/Backend.h"
#include "engine/core/Engine.h"
#include "engine/core/Node.h"
#include "engine/platform/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "net/HTTPClient.h"

namespace {

engine::LinkSharing linkSharing() {
  engine::Backend* backend = engine::backend();
  return backend != nullptr ? backend->linkSharing() : engine::LinkSharing::None;
}

}  // namespace

void InviteOffer::attach(engine::Node* root) {
  label_ = root->getChild<engine::Label>("inviteLabel");
  button_ = root->getChild<engine::Button>("inviteButton");
  if (label_) label_->setVisible(false);
  if (button_) {
    button_->setVisible(false);
    button_->addClickEventListener([this](engine::Node*) { share(); });
  }
}

// For game 42 the link ends in "?join=42".
std::string InviteOffer::linkTo(int gameId) {
  return HTTPClient::pageAddress() + "?join=" + std::to_string(gameId);
}

void InviteOffer::offer(int gameId) {
  link_ = linkTo(gameId);
  if (label_) {
    label_->setText("Invite a friend: " + link_);
    label_->setVisible(true);
  }
  const engine::LinkSharing sharing = linkSharing();
  if (button_ && sharing != engine::LinkSharing::None) {
    // Kept in a member because share() puts it back when a hand-over fails.
    buttonTitle_ = sharing == engine::LinkSharing::Share ? "Share Link" : "Copy Link";
    button_->setTitleText(buttonTitle_);
    button_->setEnabled(true);
    button_->setVisible(true);
  }
}

void InviteOffer::withdraw() {
  link_.clear();
  if (label_) label_->setVisible(false);
  if (button_) button_->setVisible(false);
}

void InviteOffer::share() {
  if (link_.empty() || !button_) return;
  const bool copying = linkSharing() == engine::LinkSharing::Copy;
  std::weak_ptr<int> alive = lifetime_;
  engine::Backend* backend = engine::backend();
  if (backend == nullptr) return;
  const bool started = backend->shareLink(link_, [this, alive, copying](bool done) {
    if (alive.expired() || !button_) return;
    button_->setEnabled(true);
    // Only a link that really went says so; a failure or a cancelled sheet offers it again.
    button_->setTitleText(done ? (copying ? "Link Copied" : "Link Shared") : buttonTitle_);
    if (!done) engine::logWarning("InviteOffer: the link was not handed over");
  });
  if (started) button_->setEnabled(false);
}
