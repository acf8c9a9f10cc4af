/*
 * Checks that dialogue messages reach a replaceable presenter in release mode and are swallowed in
 * debug mode. Presenter and mode are shared program state: the fixture puts in a recorder before a
 * test and resets both after it, so the tests do not depend on their order. The last test runs
 * without the fixture and reads the default presenter's output from stdout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/errors.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"

namespace velmora {
namespace {

struct Shown {
  std::string message;
  std::string level;
  void* parent;
};

// Installs a recording presenter and restores the defaults afterwards.
class Dialogue : public testing::Test {
 protected:
  void SetUp() override {
    set_message_box_presenter([this](const std::string& m, std::string_view l, void* p) {
      shown.push_back({m, std::string(l), p});
    });
  }
  void TearDown() override {
    // The presenter captured this, so it has to go before the fixture object is destroyed.
    set_message_box_presenter(nullptr);
    set_dialogue_mode(Mode::RELEASE);
  }
  std::vector<Shown> shown;
};

TEST_F(Dialogue, StartsInReleaseModeAndReachesThePresenter) {
  int window = 0;
  current_dialogue_func("[EB2001-1]\nmessage", ErrorLevel::ERROR, &window);
  // Called without arguments, the function hands back a callable, which must reach the same
  // presenter.
  current_dialogue_func()("done", std::string(ErrorLevel::INFO), nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message, "[EB2001-1]\nmessage");
  EXPECT_EQ(shown[0].level, "error");
  EXPECT_EQ(shown[0].parent, &window);
  EXPECT_EQ(shown[1].level, "info");
}

TEST_F(Dialogue, DebugModeShowsNothingUntilReleaseIsSetAgain) {
  set_dialogue_mode(Mode::DEBUG);
  current_dialogue_func("hidden", ErrorLevel::ERROR, nullptr);
  EXPECT_TRUE(shown.empty());
  set_dialogue_mode("release");
  current_dialogue_func("shown", ErrorLevel::INFO, nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "shown");
}

TEST_F(Dialogue, HandlerTableAndUnknownMode) {
  ASSERT_EQ(DIALOGUE_HANDLERS().size(), 2u);
  EXPECT_EQ(DIALOGUE_HANDLERS()[0].first, "debug");
  EXPECT_EQ(DIALOGUE_HANDLERS()[1].first, "release");
  EXPECT_THROW(set_dialogue_mode("verbose"), InvalidValueError);
  // The rejected name left the mode unchanged, so this message is still shown.
  current_dialogue_func("still release", ErrorLevel::INFO, nullptr);
  EXPECT_EQ(shown.size(), 1u);
}

TEST(DialogueDefault, PresenterWritesLevelAndMessage) {
  set_message_box_presenter(nullptr);
  testing::internal::CaptureStdout();
  release_mode("本文", ErrorLevel::ERROR, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error\n本文\n");
}

}  // namespace
}  // namespace velmora
