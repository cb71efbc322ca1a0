// The Settings page: the check boxes read and write their values at once,
// and the automatic mute around a session against a real PulseAudio with a
// null sink, driven from another thread as the server's session thread does.
#include "deskhost/ui/pages/options_page.h"

#include <gtest/gtest.h>

#include <QTest>
#include <thread>

#include "deskhost/server/settings_store.h"
#include "deskhost/server/system_mute.h"
#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/pages/tests/page_test_support.h"
#include "tests/support/pulse_server.h"

namespace cv::ui {
namespace {

using test::FakeHost;

// The value GetConsoleProfileInt returns when passed as the default shows that nothing was stored
// under that name.
constexpr uint32_t kUnset = deskhost::kProfileUnset;

class OptionsPageTest : public ::testing::Test {
 protected:
  void Build() {
    page_ = test::MakePage<CDlgOptions>(nullptr, &host_);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(test::ShowAndWait(*page_));
  }
  CustomCheckBox* Box(int id) { return page_->Item<CustomCheckBox>(id); }
  // The click lands in the middle of the box so that it falls on the control's clickable area.
  void Click(int id) { QTest::mouseClick(Box(id), Qt::LeftButton, {}, Box(id)->rect().center()); }

  test::PageEnv env_;
  FakeHost host_;
  std::unique_ptr<CDlgOptions> page_;
};

TEST_F(OptionsPageTest, BoxesFollowTheStoredValues) {
  struct Case {
    uint32_t stored;  // kUnset: missing
    bool start_and_mute_checked;
    bool lock_checked;
  };
  // A missing value counts as checked for start and mute. Any nonzero value such as 5 checks those
  // two boxes, but the lock box is checked only for 1.
  const Case cases[] = {{kUnset, true, false}, {0, false, false}, {1, true, true}, {5, true, false}};
  for (const Case& c : cases) {
    // A fresh environment per case keeps one case's stored values out of the next.
    test::PageEnv env;
    if (c.stored != kUnset) {
      for (const char* name : {"AutoStart", "AutoMute", "ScreenLock"})
        ASSERT_TRUE(deskhost::WriteConsoleProfileInt(name, c.stored));
    }
    Build();
    EXPECT_EQ(Box(1017)->checked(), c.start_and_mute_checked) << c.stored;
    EXPECT_EQ(Box(1017)->visual_state(),
              c.start_and_mute_checked ? CustomCheckBox::kCheckedNormal : CustomCheckBox::kUncheckedNormal);
    EXPECT_EQ(Box(1018)->checked(), c.start_and_mute_checked) << c.stored;
    EXPECT_EQ(Box(1035)->checked(), c.lock_checked) << c.stored;
    EXPECT_TRUE(Box(1017)->isVisible());
    EXPECT_TRUE(Box(1018)->isVisible());
    for (int id : {1019, 1035, 1036, 1037}) EXPECT_FALSE(page_->Item<QWidget>(id)->isVisible()) << id;
    // The page is destroyed while this case's environment still exists.
    page_.reset();
  }
}

TEST_F(OptionsPageTest, ClicksAreStoredAtOnce) {
  Build();
  EXPECT_EQ(
      Box(1017)->text(),
      QString::fromUtf8("Start Corvantel® Vuruze when this computer starts up, and allow remote clients to connect"));
  Click(1017);
  EXPECT_EQ(deskhost::GetConsoleProfileInt(deskhost::setting::kAutoStart, kUnset), 0u);
  Click(1017);
  EXPECT_EQ(deskhost::GetConsoleProfileInt(deskhost::setting::kAutoStart, kUnset), 1u);
  Click(1018);
  EXPECT_EQ(deskhost::GetConsoleProfileInt(deskhost::setting::kAutoMute, kUnset), 0u);
  // Clicking the other boxes leaves ScreenLock untouched, so it stays unset.
  EXPECT_EQ(deskhost::GetConsoleProfileInt(deskhost::setting::kScreenLock, kUnset), kUnset);
}

TEST_F(OptionsPageTest, CheckAutoStartShowsTheBoxChecked) {
  ASSERT_TRUE(deskhost::WriteConsoleProfileInt(deskhost::setting::kAutoStart, 0));
  Build();
  // CheckAutoStart checks the box even though the store holds 0.
  page_->CheckAutoStart();
  EXPECT_TRUE(Box(1017)->checked());
  EXPECT_EQ(Box(1017)->visual_state(), CustomCheckBox::kCheckedNormal);
}

// In every language a check box's label starts level with its box: a label
// of one line (as the Chinese ones are) stands level with it, a longer one
// has its first line there. Measured on the drawn text (dark on the white
// page) right of the box.
TEST(OptionsPageLayoutTest, LabelsStandLevelWithTheirBoxesInEveryLanguage) {
  int one_line_labels = 0;
  test::ForEachLanguage<CDlgOptions>([&](const std::string&, CDlgOptions& page) {
    for (int id : {1017, 1018}) {
      SCOPED_TRACE(id);
      auto* box = page.Item<CustomCheckBox>(id);
      const QImage image = test::Grab(*box);
      const QRect square = box->box_rect();
      int top = -1, bottom = -1;
      for (int y = 0; y < image.height(); ++y)
        for (int x = square.right() + 3; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          // A pixel with every channel at 160 or more counts as page background, and only darker
          // pixels count as text.
          if (std::max({c.red(), c.green(), c.blue()}) >= 160) continue;
          if (top < 0) top = y;
          bottom = y;
        }
      ASSERT_GE(top, 0) << "the label is drawn";
      const double middle = square.top() + square.height() / 2.0;
      const int height = bottom - top + 1;
      // A drawn text block under 22 rows is taken as one line. For a box whose middle is at row
      // 18, rows 12 through 23 give a centre of (12+23+1)/2 = 18, which passes.
      if (height < 22) {
        ++one_line_labels;
        EXPECT_LE(std::abs((top + bottom + 1) / 2.0 - middle), 3.0)
            << "one line at rows " << top << "-" << bottom << ", box " << square.top() << "-" << square.bottom();
      } else {
        // A longer label must begin no lower than the box's middle and at most 3 rows above its
        // top.
        EXPECT_LE(top, middle) << "the first line starts level with the box, rows " << top << "-" << bottom;
        EXPECT_GE(top, square.top() - 3) << "rows " << top << "-" << bottom;
      }
    }
  });
  EXPECT_GT(one_line_labels, 0) << "the Chinese labels take one line";
}

class AutoMuteTest : public OptionsPageTest {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<cv::test::PulseServer>();
    ASSERT_TRUE(pulse_->started()) << pulse_->error();
    // The page and GetSystemMuteState reach the sound server through PULSE_SERVER, so it is
    // pointed at the private server before any page is built.
    env_.env.Set("PULSE_SERVER", pulse_->address());
  }
  void TearDown() override {
    // The page goes first, because destroying it can unmute the sink, which needs the server still
    // running.
    page_.reset();
    pulse_.reset();
  }
  void SetMuted(bool muted) { ASSERT_EQ(pulse_->Pactl({"set-sink-mute", pulse_->sink_name(), muted ? "1" : "0"}), 0); }
  int Muted() {
    // Stays -1 when the state cannot be read.
    int muted = -1;
    EXPECT_EQ(deskhost::GetSystemMuteState(&muted), 0);
    return muted;
  }
  // On another thread, as the server reports a session.
  void Session(bool connected) {
    // The lambda captures by reference, and the join ends the thread before `connected` goes out
    // of scope.
    std::thread t([&] { page_->ApplyAutoMute(connected); });
    t.join();
  }
  uint32_t MuteStatus() { return deskhost::GetConsoleProfileInt(deskhost::setting::kMuteStatus, kUnset); }

  std::unique_ptr<cv::test::PulseServer> pulse_;
};

TEST_F(AutoMuteTest, MutesForTheSessionAndUnmutesAfter) {
  SetMuted(false);
  Build();
  EXPECT_EQ(GetMuteState(), 2);
  Session(true);
  EXPECT_EQ(Muted(), 1);
  EXPECT_TRUE(page_->muted_for_session());
  EXPECT_EQ(MuteStatus(), 1u);
  Session(false);
  EXPECT_EQ(Muted(), 0);
  EXPECT_FALSE(page_->muted_for_session());
  EXPECT_EQ(MuteStatus(), 0u);
}

TEST_F(AutoMuteTest, APcMutedAlreadyIsNeverUnmuted) {
  SetMuted(true);
  Build();
  EXPECT_EQ(GetMuteState(), 1);
  Session(true);
  EXPECT_FALSE(page_->muted_for_session());
  // When the sink was already muted, the session neither mutes it nor writes a status, so the end
  // leaves it muted.
  EXPECT_EQ(MuteStatus(), kUnset);
  Session(false);
  EXPECT_EQ(Muted(), 1);
  EXPECT_EQ(MuteStatus(), kUnset);
}

TEST_F(AutoMuteTest, UncheckedBoxDoesNotMute) {
  SetMuted(false);
  ASSERT_TRUE(deskhost::WriteConsoleProfileInt(deskhost::setting::kAutoMute, 0));
  Build();
  Session(true);
  EXPECT_EQ(Muted(), 0);
  // The box is read as it is at the session's start.
  Session(false);
  Click(1018);
  // After the click stores AutoMute again, the next session's start reads it and mutes.
  Session(true);
  EXPECT_EQ(Muted(), 1);
  Session(false);
  EXPECT_EQ(Muted(), 0);
}

TEST_F(AutoMuteTest, UnmutedByHandAfterTheStartStillClearsTheStatus) {
  SetMuted(false);
  Build();
  Session(true);
  // Unmuting by hand during a session does not stop its end from writing status 0.
  SetMuted(false);
  Session(false);
  EXPECT_EQ(Muted(), 0);
  EXPECT_EQ(MuteStatus(), 0u);
}

TEST_F(AutoMuteTest, ClosingThePageWhileMutedUnmutesAndLeavesTheStatus) {
  SetMuted(false);
  Build();
  Session(true);
  ASSERT_EQ(Muted(), 1);
  // Destroying the page while it is muted unmutes the sink but keeps status 1 stored.
  page_.reset();
  EXPECT_EQ(Muted(), 0);
  // For the next start's repair.
  EXPECT_EQ(MuteStatus(), 1u);
}

TEST_F(AutoMuteTest, WithoutASoundServerNothingMutesAndTheEndStillClears) {
  SetMuted(false);
  Build();
  Session(true);
  // The socket path points at nothing, so every later call to the sound server fails.
  env_.env.Set("PULSE_SERVER", "unix:" + env_.env.Path("nothing-here"));
  EXPECT_EQ(GetMuteState(), 0);
  Session(false);
  EXPECT_FALSE(page_->muted_for_session());
  // Even with no server, the session's end clears the flag and stores status 0, and the next start
  // does not mute.
  EXPECT_EQ(MuteStatus(), 0u);
  Session(true);
  EXPECT_FALSE(page_->muted_for_session());
}

}  // namespace
}  // namespace cv::ui
