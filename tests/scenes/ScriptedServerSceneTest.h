#pragma once
// The fixture of the screens that talk to the game server: the engine fixture (a fresh
// headless engine on a temporary profile) whose server is a scripted one (canned answers on a
// loopback address of its own), the credential store kept in the profile, no session token left
// from an earlier test, and the lookups the tests make on a screen's loaded graph.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/ScrollView.h"
#include "net/HTTPClient.h"
#include "support/ScriptedHttpServer.h"
#include "support/engine/EngineFixture.h"

class ScriptedServerSceneTest : public velmora::test::EngineFixture {
 protected:
  void SetUp() override {
    setenv("VELMORA_CREDENTIALS", "file", 1);
    HTTPClient::clearSessionToken();
    startEngine();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    HTTPClient::clearSessionToken();
  }

  // A fresh engine on the same profile folder, talking to the scripted server: the next run
  // of the game.
  virtual void startEngine() { resetWith({{"server", server_.address()}}); }

  // Runs a newly created screen and returns it; a failed creation fails the test.
  template <class T>
  static T* runScene(std::unique_ptr<T> scene) {
    EXPECT_NE(scene, nullptr) << "the screen's creation failed";
    T* raw = scene.get();
    if (scene) engine::sceneManager().runWithScene(std::move(scene));
    return raw;
  }

  // A node of the scene file, a direct child of the screen's loaded root.
  static engine::Node* sceneNode(const engine::Scene* scene, const char* name) {
    engine::Node* found = scene->children().front()->getChildByName(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // The buttons of a scroll view's list, in list order.
  static std::vector<engine::Button*> listItems(const engine::ScrollView* list) {
    std::vector<engine::Button*> buttons;
    for (const auto& child : list->innerContainer()->children()) {
      buttons.push_back(dynamic_cast<engine::Button*>(child.get()));
    }
    return buttons;
  }

  std::vector<velmora::test::RecordedRequest> requestsFor(const std::string& command) const {
    std::vector<velmora::test::RecordedRequest> found;
    for (const velmora::test::RecordedRequest& r : server_.requests()) {
      if (r.params && r.params->find("\"command\":\"" + command + "\"") != std::string::npos)
        found.push_back(r);
    }
    return found;
  }

  velmora::test::ScriptedHttpServer server_;
};
