/*
 * Checks that a cached ad placement appears as one banner node on the running scene, follows scene
 * changes and goes when hidden. The order is init, cache, a running scene, then show; showing
 * without a scene leaves nothing on screen. The ads object and the scene manager belong to the
 * engine, which is reset before each test and shut down after it.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/services/Ads.h"
#include "support/TempDir.h"

namespace {

class AdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Options options;
    options.headless = true;
    options.profileDir = dir.path();
    engine::resetEngine(options);
  }
  void TearDown() override { engine::shutdownEngine(); }

  // Steps by zero after handing over the scene, so that it is running before it is returned but no
  // animation time has passed.
  engine::Scene* runScene() {
    engine::sceneManager().runWithScene(engine::Scene::create<engine::Scene>());
    engine::sceneManager().step(0);
    return engine::sceneManager().runningScene();
  }

  // A fixture member is destroyed after TearDown, so the profile folder outlasts the engine that
  // uses it.
  velmora::test::TempDir dir{"velmora-ads"};
};

TEST_F(AdsTest, CachedPlacementIsAvailable) {
  engine::Ads& ads = engine::ads();
  ads.init();
  EXPECT_TRUE(ads.isInitialised());
  // init alone makes nothing available; each placement has to be cached by name.
  EXPECT_FALSE(ads.isAvailable("home"));
  ads.cache("home");
  ads.cache("gameover");
  EXPECT_TRUE(ads.isAvailable("home"));
  EXPECT_TRUE(ads.isAvailable("gameover"));
  EXPECT_FALSE(ads.isAvailable("other"));
}

TEST_F(AdsTest, ShowPutsOneBannerAtTheBottomOfTheRunningSceneAndHideRemovesIt) {
  engine::Ads& ads = engine::ads();
  ads.init();
  ads.cache("home");
  ads.show("home");  // no scene yet: nothing to put it on, and no crash
  EXPECT_FALSE(ads.isShowing("home"));

  engine::Scene* scene = runScene();
  ASSERT_NE(scene, nullptr);
  ads.show("home");
  ads.show("home");
  int banners = 0;
  // Adds 1 for each match. Counting is needed because a lookup by name would not reveal a second
  // banner.
  for (const auto& child : scene->children()) banners += child->name() == "adBanner_home";
  EXPECT_EQ(banners, 1);
  engine::Node* banner = scene->getChildByName("adBanner_home");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  engine::Rect box = banner->boundingBox();
  engine::Vec2 origin = engine::sceneManager().visibleOrigin();
  engine::Size visible = engine::sceneManager().visibleSize();
  EXPECT_GE(box.origin.y, origin.y);
  // y grows upwards, so the lower edge of the banner must lie in the lowest quarter: with a
  // visible height of 800, less than 200 above the origin.
  EXPECT_LT(box.origin.y, origin.y + visible.height / 4);
  EXPECT_TRUE(ads.isShowing("home"));

  ads.hide("home");
  engine::sceneManager().step(0);
  EXPECT_EQ(scene->getChildByName("adBanner_home"), nullptr);
  EXPECT_FALSE(ads.isShowing("home"));
  ads.hide("home");  // hiding twice is harmless
}

TEST_F(AdsTest, AShownBannerStaysOnScreenAcrossSceneChangesUntilHidden) {
  engine::Ads& ads = engine::ads();
  ads.init();
  ads.cache("home");
  engine::Scene* first = runScene();
  ads.show("home");
  engine::sceneManager().replaceScene(engine::Scene::create<engine::Scene>(), 0.2f);
  // The incoming scene carries the banner from the start of the fade; the outgoing one no more.
  EXPECT_EQ(first->getChildByName("adBanner_home"), nullptr);
  // 20 steps of 1/60 s make about 0.33 s, which is past the 0.2 s fade.
  for (int i = 0; i < 20; ++i) engine::sceneManager().step(1.0f / 60);
  engine::Scene* next = engine::sceneManager().runningScene();
  ASSERT_NE(next, nullptr);
  // first is only compared as an address here, since the replaced scene may already be destroyed.
  ASSERT_NE(next, first);
  EXPECT_NE(next->getChildByName("adBanner_home"), nullptr);
  EXPECT_TRUE(ads.isShowing("home"));

  // Hidden, it goes for good: the next scene has none.
  ads.hide("home");
  // No step comes in between: hide takes the banner off the scene at once.
  EXPECT_EQ(next->getChildByName("adBanner_home"), nullptr);
  engine::sceneManager().replaceScene(engine::Scene::create<engine::Scene>(), 0);
  for (int i = 0; i < 3; ++i) engine::sceneManager().step(1.0f / 60);
  EXPECT_EQ(engine::sceneManager().runningScene()->getChildByName("adBanner_home"), nullptr);
  EXPECT_FALSE(ads.isShowing("home"));
}
}  // namespace
