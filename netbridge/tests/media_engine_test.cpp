// The engines' answers: the null engine the factory makes, and netbridge's
// engine with its two data channels (sound channels are made in the sound
// tests, which hold the fixed RTP ports).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/session/cvr/media_engine.h"
#include "netbridge/tests/media_fakes.h"

namespace cricket {
namespace {

// MediaEngine::Create() hands back an engine that does nothing: Init and every setter answer true,
// each lookup or factory answers null or false, and the two logging calls and Terminate are only
// run, not checked.
TEST(NullMediaEngineTest, AnswersAreTheNullEnginesConstants) {
  std::unique_ptr<MediaEngine> engine = MediaEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->Init());
  EXPECT_EQ(engine->GetCapabilities(), 0);
  EXPECT_EQ(engine->CreateChannel(), nullptr);
  EXPECT_EQ(engine->CreateVideoChannel(nullptr), nullptr);
  // The CVR engine's two channel names, one it lacks and the empty name all get null here, because
  // this engine keeps no data channels.
  for (const char* name : {"control", "rvideo", "rvoice", ""}) EXPECT_EQ(engine->GetDataChannel(name), nullptr);
  EXPECT_EQ(engine->GetDataChannelByIndex(0), nullptr);
  EXPECT_FALSE(engine->GetSoundChannel(0));
  EXPECT_TRUE(engine->SetLoopbackMode(false));
  EXPECT_TRUE(engine->SetVoiceOptions(1));
  EXPECT_TRUE(engine->SetVideoOptions(1));
  EXPECT_TRUE(engine->SetVoiceDevice(1));
  EXPECT_EQ(engine->GetInputLevel(), 0);
  EXPECT_TRUE(engine->SetLocalMonitor(true));
  EXPECT_TRUE(engine->SetLocalRenderer(nullptr));
  EXPECT_EQ(engine->SetVideoCapture(1), 3);
  engine->SetVoiceLogging(2, "x");
  engine->SetVideoLogging(2, "x");
  engine->Terminate();
}

class CvrMediaEngineTest : public testing::Test {
 protected:
  CVR_MediaEngine engine_{true, [](const std::string& name) { return std::make_unique<FakeDataChannel>(name); }};
};

TEST_F(CvrMediaEngineTest, DataChannelsByNameAndIndex) {
  ControlMediaChannel* control = engine_.GetDataChannel("control");
  ControlMediaChannel* rvideo = engine_.GetDataChannel("rvideo");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(rvideo, nullptr);
  EXPECT_NE(control, rvideo);
  EXPECT_EQ(static_cast<FakeDataChannel*>(control)->name(), "control");
  EXPECT_EQ(static_cast<FakeDataChannel*>(rvideo)->name(), "rvideo");

  // Name lookup is exact: a capital letter or a trailing space gives null, as does "rvoice", which
  // this engine never builds.
  const struct {
    const char* name;
    ControlMediaChannel* expected;
  } names[] = {{"control", control}, {"rvideo", rvideo}, {"Control", nullptr},
               {"rvoice", nullptr},  {"", nullptr},      {"control ", nullptr}};
  for (const auto& c : names) EXPECT_EQ(engine_.GetDataChannel(c.name), c.expected) << c.name;

  // Index 0 is "control" and index 1 is "rvideo". Index 2 and above, and negative indexes, give
  // null rather than reading past the end.
  const struct {
    int index;
    ControlMediaChannel* expected;
  } indexes[] = {{0, control}, {1, rvideo}, {2, nullptr}, {3, nullptr}, {-1, nullptr}};
  for (const auto& c : indexes) EXPECT_EQ(engine_.GetDataChannelByIndex(c.index), c.expected) << c.index;
}

TEST_F(CvrMediaEngineTest, InterfaceAnswers) {
  EXPECT_TRUE(engine_.Init());
  EXPECT_EQ(engine_.GetCapabilities(), 63);
  EXPECT_FALSE(engine_.GetSoundChannel(0));
  std::unique_ptr<VideoMediaChannel> video = engine_.CreateVideoChannel(nullptr);
  ASSERT_TRUE(video);
  // The video channel refuses send and mute, accepts render, and drops incoming packets without
  // any answer the test can see.
  EXPECT_FALSE(video->SetSend(true));
  EXPECT_FALSE(video->Mute(true));
  EXPECT_TRUE(video->SetRender(true));
  const char packet[] = "\x80\x00";
  video->OnPacketReceived(packet, 2);  // ignored
  EXPECT_TRUE(engine_.SetLoopbackMode(true));
  EXPECT_FALSE(engine_.SetLoopbackMode(false));
  EXPECT_TRUE(engine_.SetVoiceOptions(0));
  EXPECT_TRUE(engine_.SetVideoOptions(0));
  EXPECT_TRUE(engine_.SetVoiceDevice(0));
  EXPECT_EQ(engine_.GetInputLevel(), 0);
  EXPECT_TRUE(engine_.SetLocalMonitor(false));
  EXPECT_TRUE(engine_.SetLocalRenderer(nullptr));
  EXPECT_EQ(engine_.SetVideoCapture(1), 0);
}

// Each channel raises alive when it is made and lowers it through the alive pointer in its
// destructor. A count of 2 inside the scope shows both channels are built when the engine is
// constructed. A count of 0 after the scope shows the engine deleted both.
TEST(CvrMediaEngineDataChannelsTest, TheEngineDeletesItsDataChannels) {
  int alive = 0;
  {
    CVR_MediaEngine engine(true, [&alive](const std::string& name) {
      auto channel = std::make_unique<FakeDataChannel>(name);
      channel->alive = &alive;
      ++alive;
      return channel;
    });
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace cricket
