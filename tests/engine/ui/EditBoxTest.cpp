#include <gtest/gtest.h>

#include <memory>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Keyboard.h"
#include "support/engine/EngineFixture.h"

namespace {

class EditBoxTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    auto scene = engine::Scene::create<engine::Scene>();
    auto a = engine::EditBox::create({300, 60});
    a->setPosition({640, 500});
    auto b = engine::EditBox::create({300, 60});
    b->setPosition({640, 300});
    a_ = scene->add(std::move(a));
    b_ = scene->add(std::move(b));
    run_ = scene.get();
    run(std::move(scene));
  }
  engine::EditBox* a_ = nullptr;
  engine::EditBox* b_ = nullptr;
  engine::Scene* run_ = nullptr;
};

TEST_F(EditBoxTest, ATapGivesTheBoxTheFocusAndOnlyOneBoxHasIt) {
  EXPECT_EQ(engine::focusedNode(), nullptr);
  tap(a_);
  EXPECT_TRUE(a_->isFocused());
  tap(b_);
  EXPECT_TRUE(b_->isFocused());
  EXPECT_FALSE(a_->isFocused());
  b_->setEnabled(false);
  EXPECT_EQ(engine::focusedNode(), nullptr);
  // Disabling dropped the focus, and a tap must not bring it back.
  tap(b_);
  EXPECT_EQ(engine::focusedNode(), nullptr);
}

TEST_F(EditBoxTest, TheFocusGoesWithTheBox) {
  tap(a_);
  a_->removeFromParent();  // at once, before it is destroyed after the frame
  EXPECT_EQ(engine::focusedNode(), nullptr);
  tap(b_);
  b_->removeFromParent();
  // The frame destroys the removed box, so a focus still held would point to a dead node.
  frame();
  EXPECT_EQ(engine::focusedNode(), nullptr);
}

TEST_F(EditBoxTest, EnterGoesToTheReturnTargetAndOtherwiseEndsTheEditing) {
  auto* button = run_->add(std::make_unique<engine::Button>());
  int clicks = 0;
  button->addClickEventListener([&](engine::Node*) { ++clicks; });
  a_->setReturnTarget(b_);
  b_->setReturnTarget(button);

  a_->setFocused(true);
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Enter));
  EXPECT_TRUE(b_->isFocused());
  EXPECT_TRUE(engine::pressKey(engine::KeyCode::Enter));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(engine::focusedNode(), nullptr);  // the editing ends with the click

  // A disabled button is not clicked; a field that cannot take the focus is not given it.
  button->setEnabled(false);
  b_->setFocused(true);
  engine::pressKey(engine::KeyCode::Enter);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(engine::focusedNode(), nullptr);
  b_->setEnabled(false);
  a_->setFocused(true);
  engine::pressKey(engine::KeyCode::Enter);
  EXPECT_EQ(engine::focusedNode(), nullptr);

  // Without a target Enter ends the editing, as before.
  b_->setEnabled(true);
  b_->setReturnTarget(nullptr);
  b_->setFocused(true);
  engine::pressKey(engine::KeyCode::Enter);
  EXPECT_EQ(engine::focusedNode(), nullptr);
}

TEST_F(EditBoxTest, TypingKeepsToTheLimitInCharactersAndPasswordsShowOneDotEach) {
  a_->setMaxLength(4);
  a_->insertText("ab");
  // Two places are left: é and x fit, y and z are dropped. The result is four characters in five
  // bytes.
  a_->insertText("\xC3\xA9xyz");  // é counts as one
  EXPECT_EQ(a_->getText(), "ab\xC3\xA9x");
  a_->deleteBackward();
  a_->deleteBackward();
  EXPECT_EQ(a_->getText(), "ab");
  a_->setPassword(true);
  a_->insertText("\xC3\xA9");
  EXPECT_EQ(a_->getText(), "ab\xC3\xA9");
  const std::string dot = "\xE2\x80\xA2";
  EXPECT_EQ(a_->displayText(), dot + dot + dot);
  b_->deleteBackward();  // empty: nothing to remove
  EXPECT_EQ(b_->getText(), "");
}

}  // namespace
