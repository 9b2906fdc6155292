/*
 * Checks timed actions run on a node: moves, fades, an eased move, delays, call-backs and
 * sequences of them. The plain tests step a lone node by hand in frames of 1/60 s and compare its
 * position, opacity or count of running actions at chosen frames. The scene tests put the node
 * into a running scene and advance the engine instead, because their call-backs change the graph
 * or the scene while actions are being stepped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/Action.h"
#include "engine/core/Node.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "support/engine/EngineFixture.h"

namespace {

constexpr float kFrame = 1.0f / 60;

// Steps the node's actions directly, with no scene or engine clock involved, so n frames stand for
// n / 60 seconds of the durations used below.
void frames(engine::Node& node, int n) {
  for (int i = 0; i < n; ++i) node.stepActions(kFrame);
}

// The standard bounce-out curve at the ends and inside each of its four arcs.
TEST(BounceOutCurveTest, MatchesTheStandardCurve) {
  struct Point {
    float t, value;
  };
  // The arcs meet at 1/2.75, 2/2.75 and 2.5/2.75, about 0.364, 0.727 and 0.909, so 0.2, 0.5, 0.8
  // and 0.95 each fall in a different one.
  const Point points[] = {
      {0.0f, 0.0f},
      {0.2f, 7.5625f * 0.2f * 0.2f},
      {0.5f, 7.5625f * (0.5f - 1.5f / 2.75f) * (0.5f - 1.5f / 2.75f) + 0.75f},
      {0.8f, 7.5625f * (0.8f - 2.25f / 2.75f) * (0.8f - 2.25f / 2.75f) + 0.9375f},
      {0.95f, 7.5625f * (0.95f - 2.625f / 2.75f) * (0.95f - 2.625f / 2.75f) + 0.984375f},
      {1.0f, 1.0f},
  };
  for (const Point& p : points)
    EXPECT_NEAR(engine::bounceOutCurve(p.t), p.value, 1e-5f) << "t = " << p.t;
  // Continuous where the arcs meet.
  for (float edge : {1 / 2.75f, 2 / 2.75f, 2.5f / 2.75f})
    EXPECT_NEAR(engine::bounceOutCurve(edge - 1e-4f), engine::bounceOutCurve(edge + 1e-4f), 2e-3f);
}

TEST(ActionTest, MoveToReachesItsTargetExactlyAtItsDuration) {
  engine::Node node;
  node.setPosition({0, 0});
  node.runAction(engine::moveTo(1.0f, {120, -60}));
  frames(node, 30);
  EXPECT_NEAR(node.position().x, 60, 0.01f);
  EXPECT_NEAR(node.position().y, -30, 0.01f);
  // Frame 59 must leave the action running and frame 60 must end it, so rounding in the sum of 60
  // float steps may not delay the end by a frame.
  frames(node, 29);
  EXPECT_EQ(node.runningActionCount(), 1u);
  frames(node, 1);
  EXPECT_EQ(node.position(), engine::Vec2(120, -60));
  EXPECT_EQ(node.runningActionCount(), 0u);
}

TEST(ActionTest, BounceOutMoveFollowsTheCurve) {
  engine::Node node;
  node.setPosition({0, 100});
  node.runAction(engine::bounceOut(engine::moveTo(1.0f, {0, 0})));
  frames(node, 12);  // t = 0.2
  // The curve gives 7.5625 * 0.04 = 0.3025 here, so y is about 69.75.
  EXPECT_NEAR(node.position().y, 100 - 100 * engine::bounceOutCurve(0.2f), 0.05f);
  frames(node, 36);  // t = 0.8
  EXPECT_NEAR(node.position().y, 100 - 100 * engine::bounceOutCurve(0.8f), 0.05f);
  frames(node, 12);
  EXPECT_EQ(node.position(), engine::Vec2(0, 0));
}

TEST(ActionTest, FadeInRunsFromTheCurrentOpacityToOpaque) {
  engine::Node node;
  node.setOpacity(0.5f);
  node.runAction(engine::fadeIn(0.5f));
  frames(node, 15);
  // Halfway from 0.5 to 1 is 0.75; a fade that began at 0 would show 0.5.
  EXPECT_NEAR(node.opacity(), 0.75f, 1e-3f);
  frames(node, 15);
  EXPECT_FLOAT_EQ(node.opacity(), 1.0f);
  EXPECT_EQ(node.runningActionCount(), 0u);
}

// Two moves on one node both run; each sets the position from its own start, so the one
// started later decides the position while both run, and the first goes on once it is done.
TEST(ActionTest, TwoMovesOnOneNodeBothRun) {
  engine::Node node;
  node.setPosition({0, 0});
  node.runAction(engine::moveTo(1.0f, {100, 0}));
  frames(node, 30);
  EXPECT_NEAR(node.position().x, 50, 0.01f);
  node.runAction(engine::moveTo(0.25f, {50, 200}));
  EXPECT_EQ(node.runningActionCount(), 2u);
  // The second move starts from (50, 0), so 6 of its 15 frames give y = 200 * 0.4 = 80. The first
  // move alone would have x at 60 by now.
  frames(node, 6);
  EXPECT_NEAR(node.position().x, 50, 0.01f);
  EXPECT_NEAR(node.position().y, 80, 0.01f);
  frames(node, 9);
  EXPECT_EQ(node.position(), engine::Vec2(50, 200));
  EXPECT_EQ(node.runningActionCount(), 1u);
  // These are the first move's last 15 frames. They also bring y back from 200 to 0, because that
  // move works from its own start and target, not from where the second one left the node.
  frames(node, 15);
  EXPECT_EQ(node.position(), engine::Vec2(100, 0));
  EXPECT_EQ(node.runningActionCount(), 0u);
}

TEST(ActionTest, SequenceCallsBackAtItsPlace) {
  engine::Node node;
  int calledAtFrame = 0;
  int frame = 0;
  node.setOpacity(0);
  node.runAction(
      engine::sequence(engine::fadeIn(0.5f), engine::callback([&] { calledAtFrame = frame; })));
  // The call-back captures frame by reference, so it records the step it runs in: the one in which
  // the 30-frame fade ends, not the next. Running on to 60 would expose a second call, which would
  // overwrite the 30.
  for (frame = 1; frame <= 60; ++frame) node.stepActions(kFrame);
  EXPECT_EQ(calledAtFrame, 30);
  EXPECT_EQ(node.runningActionCount(), 0u);
}

TEST(ActionTest, SequenceStartsEachStepWhereThePreviousLeftTheNode) {
  engine::Node node;
  node.setPosition({0, 0});
  node.runAction(engine::sequence(engine::moveTo(0.5f, {10, 0}), engine::delay(0.25f),
                                  engine::moveTo(0.5f, {10, 20})));
  frames(node, 30);
  EXPECT_EQ(node.position(), engine::Vec2(10, 0));
  // 15 frames use up the delay and 15 more are half of the last move. Had that move taken its
  // start when the sequence was built, x would be 5 here instead of 10.
  frames(node, 15 + 15);
  EXPECT_NEAR(node.position().x, 10, 1e-4f);
  EXPECT_NEAR(node.position().y, 10, 0.01f);
  frames(node, 15);
  EXPECT_EQ(node.position(), engine::Vec2(10, 20));
}

TEST(ActionTest, StoppingAllActionsFromACallbackIsSafe) {
  engine::Node node;
  node.setPosition({0, 0});
  node.runAction(engine::moveTo(1.0f, {100, 0}));
  // The call-back clears the node's actions, its own sequence among them, while stepActions is
  // still working through them.
  node.runAction(
      engine::sequence(engine::delay(0.1f), engine::callback([&] { node.stopAllActions(); })));
  frames(node, 6);
  const float x = node.position().x;
  frames(node, 30);
  EXPECT_EQ(node.runningActionCount(), 0u);
  // One frame of the move covers 100 / 60, about 1.67, so the tolerance of 2 allows a single
  // further step, while a move left running would add 50 in 30 frames.
  EXPECT_NEAR(node.position().x, x, 2.0f);
}

// Call-backs that remove the node or replace the running scene in the middle of the frame.
class ActionSceneTest : public velmora::test::EngineFixture {};

TEST_F(ActionSceneTest, ACallbackThatRemovesItsNodeEndsTheRest) {
  auto scene = engine::Scene::create<engine::Scene>();
  engine::Node* node = scene->add(std::make_unique<engine::Node>());
  run(std::move(scene));
  int after = 0;
  node->runAction(engine::sequence(engine::delay(0.5f),
                                   engine::callback([node] { node->removeFromParent(); }),
                                   engine::callback([&] { ++after; })));
  // Runs well past the removal at 0.5 s, so a sequence that carried on would have reached the last
  // call-back. The checks avoid node, which is no longer valid by then.
  advance(1.0);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(running()->children().empty());
}

TEST_F(ActionSceneTest, ACallbackThatReplacesTheSceneKeepsTheOldOneAliveUntilTheFrameEnds) {
  auto scene = engine::Scene::create<engine::Scene>();
  engine::Node* node = scene->add(std::make_unique<engine::Node>());
  engine::Scene* old = run(std::move(scene));
  bool sawOwnNode = false;
  node->runAction(engine::sequence(
      engine::delay(0.5f), engine::callback([&] {
        engine::sceneManager().replaceScene(engine::Scene::create<engine::Scene>(), 0.2f);
        // Nothing of the running scene has gone yet.
        sawOwnNode = engine::sceneManager().runningScene() == old && old->children().size() == 1;
      })));
  advance(0.5);
  EXPECT_TRUE(sawOwnNode);
  advance(0.5);
  // The second advance outlasts the 0.2 s fade. From here old serves only as an address to compare
  // and must not be dereferenced.
  EXPECT_NE(running(), old);
  EXPECT_FALSE(engine::sceneManager().inTransition());
}

}  // namespace
