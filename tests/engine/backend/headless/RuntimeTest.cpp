// The start-up entry point and the main loop: the command line, a whole headless run of a tiny
// application (with and without a script), the launch hooks' failures, the frame loop stopped
// in the background, and the simulated clock holding still while an HTTP exchange is out.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/backend/headless/HeadlessBackend.h"
#include "engine/core/Application.h"
#include "engine/core/Backend.h"
#include "engine/core/Runtime.h"
#include "engine/core/SceneManager.h"
#include "engine/platform/HttpTransport.h"
#include "engine/startup/Startup.h"
#include "support/TempDir.h"
#include "support/engine/EngineFixture.h"
#include "support/engine/TestScene.h"

namespace {

using velmora::test::TempDir;
using velmora::test::TestScene;

// --- the command line ----------------------------------------------------------------------

TEST(ParseOptionsTest, FlagsKnownOptionsAndExtraOnes) {
  // One Options object serves the three parses below, so values left by an earlier parse would
  // show up in a later one.
  engine::Options o;
  std::string error;
  // Covers both spellings, a value as the next argument and "--assets=/a" in one piece. Options
  // without a field of their own land in extra under their name without the dashes, their values
  // kept as text.
  ASSERT_TRUE(engine::parseOptions(
      {"--headless", "--script", "run.txt", "--realtime", "--profile", "/tmp/p", "--assets=/a",
       "--server", "127.0.0.1", "--delay-load-opponent-list", "1", "--frame", "1024x768"},
      &o, &error))
      << error;
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.realtime);
  EXPECT_EQ(o.script, "run.txt");
  EXPECT_EQ(o.profileDir, "/tmp/p");
  EXPECT_EQ(o.assetsDir, "/a");
  EXPECT_EQ(o.extra.at("server"), "127.0.0.1");
  EXPECT_EQ(o.extra.at("delay-load-opponent-list"), "1");
  EXPECT_EQ(o.extra.at("frame"), "1024x768");

  ASSERT_TRUE(engine::parseOptions({"--screenshot", "out.png", "--after", "2.5"}, &o, &error))
      << error;
  EXPECT_FALSE(o.headless) << "a parse starts from the defaults";
  EXPECT_EQ(o.screenshot, "out.png");
  EXPECT_DOUBLE_EQ(o.screenshotAfter, 2.5);

  ASSERT_TRUE(engine::parseOptions({}, &o, &error));
  EXPECT_TRUE(o.script.empty());
  EXPECT_TRUE(o.extra.empty());
}

TEST(ParseOptionsTest, MalformedCommandLinesAreRefusedWithAReason) {
  // The message is looked for as a substring of the error, so a case may give just the start of
  // the reason.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--script"}, "--script needs a value"},
      {{"--server", "--headless"}, "--server needs a value before --headless"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"-x"}, "unexpected argument '-x'"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--after", "soon", "--screenshot", "a.png"},
       "--after needs a number of seconds, not 'soon'"},
      {{"--screenshot", "a.png", "--after", "-1"}, "--after needs a number of seconds"},
      {{"--after", "1"}, "--after needs --screenshot"},
      {{"--frame", "1024"}, "--frame needs WIDTHxHEIGHT"},
      {{"--frame", "0x768"}, "--frame needs WIDTHxHEIGHT"},
      {{"--script", "a.txt", "--screenshot", "a.png"},
       "--screenshot cannot be combined with --script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    engine::Options o;
    // A marker that differs from the default empty script, so a parser that reset the options
    // before refusing would be caught as well.
    o.script = "untouched";
    std::string error;
    EXPECT_FALSE(engine::parseOptions(c.args, &o, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(o.script, "untouched") << "a refused command line leaves the options alone";
  }
}

// --- whole runs ----------------------------------------------------------------------------

// A tiny application: its launch runs the test screen, or fails when asked to.
class TestApp : public engine::Application {
 public:
  // Static because runApplication makes the application through a factory and the test never holds
  // the instance. The values outlive a run, so SetUp of RunApplicationTest puts them back before
  // each test.
  static inline int launches = 0;
  static inline bool failLaunch = false;
  static inline bool endAfterHalfASecond = false;
  // The launch is counted before it can fail, so a refused launch still shows as 1. A view is
  // created only when the manager has none. The hook serves both whole runs and FrameTest, which
  // calls it directly.
  bool launchFinished() override {
    ++launches;
    if (failLaunch) return false;
    engine::SceneManager& manager = engine::sceneManager();
    if (!manager.hasView()) manager.createView("Test");
    manager.setAnimationInterval(1.0 / 60.0);
    auto scene = engine::Scene::create<TestScene>();
    if (!scene) return false;
    // The timer has to be set before the scene is moved into the manager, as the local pointer is
    // empty afterwards.
    if (endAfterHalfASecond)
      scene->scheduleOnce(
          "end", [](float) { engine::sceneManager().end(); }, 0.5f);
    manager.runWithScene(std::move(scene));
    return true;
  }
  void enterBackground() override { engine::sceneManager().stopAnimation(); }
  void enterForeground() override { engine::sceneManager().startAnimation(); }
};

class RunApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp::launches = 0;
    TestApp::failLaunch = false;
    TestApp::endAfterHalfASecond = false;
  }

  // Runs the whole program in-process and returns its exit status, leaving what it printed in out_
  // and err_, which each call overwrites. The profile and assets options go behind the test's own
  // arguments, so a trailing "--script" is followed by "--profile" and still counts as lacking its
  // value.
  int run(std::vector<std::string> args, const engine::BackendFactory& desktop = nullptr) {
    args.insert(args.begin(), "velmora");
    args.insert(args.end(),
                {"--profile", (dir_ / "profile").string(), "--assets", VELMORA_ASSETS_DIR});
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not change from here until the
    // run returns.
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null follows the convention for main and is not counted: argc is args.size().
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = engine::runApplication(
        static_cast<int>(args.size()), argv.data(),
        [] { return std::unique_ptr<engine::Application>(std::make_unique<TestApp>()); }, desktop);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return status;
  }

  TempDir dir_{"velmora-runtime"};
  std::string out_, err_;
};

TEST_F(RunApplicationTest, HeadlessScriptRunGivesTheScriptsStatus) {
  // The click raises clicks to 1 at once, while fired needs the scene's timer, which has gone off
  // by the end of the one-second wait.
  const auto pass = dir_.write("pass.txt",
                               "expect scene TestScene\nclick go\nexpect value clicks 1\nwait 1\n"
                               "expect value fired 1\n");
  EXPECT_EQ(run({"--headless", "--script", pass.string()}), 0) << out_ << err_;
  EXPECT_EQ(TestApp::launches, 1);
  EXPECT_EQ(engine::Application::current(), nullptr) << "the application goes with the run";

  const auto failing = dir_.write("fail.txt", "wait 0.5\nexpect value fired 1\n");
  EXPECT_EQ(run({"--headless", "--script", failing.string()}), 1);
  EXPECT_NE(out_.find(failing.string() + ":2: expected value fired to be \"1\", found \"0\""),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("scene TestScene"), std::string::npos) << "the dump follows the failure";

  const auto broken = dir_.write("broken.txt", "wait 0.5\nfly away\n");
  EXPECT_EQ(run({"--headless", "--script", broken.string()}), 2);
  EXPECT_NE(out_.find(broken.string() + ":2: unknown command 'fly'"), std::string::npos) << out_;

  EXPECT_EQ(run({"--headless", "--script", (dir_ / "missing.txt").string()}), 2);
}

TEST_F(RunApplicationTest, CommandLineAndLaunchFailures) {
  EXPECT_EQ(run({"--headless", "--script"}), 2);
  EXPECT_NE(err_.find("--script needs a value"), std::string::npos) << err_;
  EXPECT_NE(err_.find("usage: velmora"), std::string::npos) << err_;
  EXPECT_EQ(TestApp::launches, 0);

  // No display: the desktop factory's one-line reason, status 1, and no launch.
  EXPECT_EQ(run({"--script", "x.txt"},
                [](std::string* error) {
                  *error = "no display here";
                  // The factory reports failure with a null backend and leaves the reason in
                  // *error, which the run prints after the program's name.
                  return std::unique_ptr<engine::Backend>();
                }),
            1);
  EXPECT_NE(err_.find("velmora: no display here"), std::string::npos) << err_;
  EXPECT_EQ(TestApp::launches, 0);

  TestApp::failLaunch = true;
  const auto script = dir_.write("s.txt", "expect scene TestScene\n");
  EXPECT_EQ(run({"--headless", "--script", script.string()}), 1);
  // Exactly 1, because the two runs above ended before they reached the launch hook.
  EXPECT_EQ(TestApp::launches, 1);
  EXPECT_NE(err_.find("failed to launch"), std::string::npos) << err_;
}

// A stand-in desktop backend that follows the wall clock and "saves" screenshots.
struct WallClockBackend : engine::HeadlessBackend {
  bool usesWallClock() const override { return true; }
  bool saveScreenshot(const std::string& path, std::string*) override {
    saved = path;
    return true;
  }
  // Static because the run owns the backend, and the test reads the path only after the run has
  // returned.
  static inline std::string saved;
};

TEST_F(RunApplicationTest, DesktopBackendIsUsedWithoutHeadless) {
  // The static path would otherwise carry over from an earlier run and could satisfy the check
  // below by itself.
  WallClockBackend::saved.clear();
  EXPECT_EQ(run({"--screenshot", (dir_ / "shot.png").string(), "--after", "0.2"},
                [](std::string*) {
                  return std::unique_ptr<engine::Backend>(std::make_unique<WallClockBackend>());
                }),
            0)
      << err_;
  EXPECT_EQ(WallClockBackend::saved, (dir_ / "shot.png").string());
}

TEST_F(RunApplicationTest, MainLoopRunsUntilTheAppEndsIt) {
  // With neither a script nor a screenshot on the command line, the scene's own half-second timer
  // is what ends this run.
  TestApp::endAfterHalfASecond = true;
  EXPECT_EQ(run({"--headless"}), 0) << err_;

  // The headless backend cannot save a screenshot: status 1 with the reason.
  TestApp::endAfterHalfASecond = false;
  EXPECT_EQ(run({"--headless", "--screenshot", (dir_ / "shot.png").string(), "--after", "0.1"}), 1);
  EXPECT_NE(err_.find("velmora: no screenshot: the headless backend draws nothing"),
            std::string::npos)
      << err_;
}

// --- frames in the background --------------------------------------------------------------

class FrameTest : public velmora::test::EngineFixture {
 protected:
  // Does by hand what a whole run would do: sets a backend, then launches the application. The
  // cast holds because TestApp runs a TestScene. If the launch fails, the fatal assertion keeps
  // the test body from running with a null scene.
  void SetUp() override {
    EngineFixture::SetUp();
    engine::setBackend(&backend_);
    app_ = std::make_unique<TestApp>();
    ASSERT_TRUE(app_->launchFinished());
    scene_ = static_cast<TestScene*>(engine::sceneManager().runningScene());
  }
  // The base fixture is torn down while the backend is still set. The engine's pointer to backend_
  // is cleared before that member is destroyed, so it never dangles.
  void TearDown() override {
    EngineFixture::TearDown();
    engine::setBackend(nullptr);
    app_.reset();
  }

  engine::HeadlessBackend backend_;
  std::unique_ptr<TestApp> app_;
  // Borrowed: the launch moved the scene into the scene manager, which owns it.
  TestScene* scene_ = nullptr;
};

TEST_F(FrameTest, BackgroundStopsSteppingButInputIsStillPolled) {
  engine::advance(0.5);
  EXPECT_EQ(scene_->frames, 30);
  EXPECT_EQ(backend_.framesRendered(), 1) << "the still screen is drawn once";

  engine::enterBackground();
  EXPECT_FALSE(engine::sceneManager().isAnimating());
  const long polls = backend_.eventPolls();
  engine::advance(2);
  EXPECT_EQ(scene_->frames, 30);
  EXPECT_EQ(scene_->fired, 0) << "timers stand still in the background";
  EXPECT_EQ(backend_.eventPolls(), polls + 120);
  EXPECT_EQ(backend_.framesRendered(), 1);

  engine::enterForeground();
  engine::advance(0.5);
  EXPECT_EQ(scene_->fired, 1);
  EXPECT_EQ(scene_->frames, 60);
  EXPECT_EQ(backend_.framesRendered(), 2) << "coming back draws the screen again, once";
}

// --- the simulated clock and HTTP ----------------------------------------------------------

// A one-shot HTTP server on loopback that answers after a delay.
class SlowServer {
 public:
  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  explicit SlowServer(std::chrono::milliseconds delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back for port().
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, delay] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[1024];
      // A read may bring only part of the request, so the pieces are gathered until the blank line
      // that ends the headers. A closed or failed connection ends the loop too.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(delay);
      // Content-Length matches the two bytes of "ok", and the connection is announced as closing
      // because this server answers once.
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ssize_t w = ::write(c, answer.data(), answer.size());
      (void)w;
      ::close(c);
    });
  }
  // On Linux the shutdown wakes an accept that is still waiting, so the join returns even when no
  // client ever came. The descriptor is closed only after the join, when the thread can no longer
  // use it.
  ~SlowServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(FrameTest, AnExchangeOnTheWireHoldsTheSimulatedClockUntilItsAnswer) {
  // 400 ms is far longer than the 1/60 s frame, about 17 ms, so an answer seen after a single
  // frame proves that the frame waited for it.
  SlowServer server(std::chrono::milliseconds(400));
  bool answered = false;
  long status = 0;
  auto request = std::make_shared<engine::HttpRequest>();
  request->url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow";
  // The locals are captured by reference, which works because the answer is delivered inside the
  // runFrame call below, while they are still alive.
  request->callback = [&](engine::HttpTransport*, const engine::HttpResponse& response) {
    answered = true;
    status = response.statusCode;
  };
  engine::http().send(request);
  // The very next frame waits for the answer and delivers it, however slow the wire.
  engine::runFrame(1.0f / 60);
  EXPECT_TRUE(answered);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(scene_->frames, 1) << "the clock moved by one frame only";
}

}  // namespace
