// The tools other tests rely on: the fake deskhost side of vidpump's links
// and the Annex-B helpers of the decoder.
#include "tests/support/fake_links/fake_links.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/wire_media.h"
#include "platform/socket.h"
#include "tests/support/h264/h264_decode.h"

namespace cv::test {
namespace {

// vidpump's side: connects control then video.
struct Client {
  platform::Socket control, video;
  // Both links go to the same port; control connects first, then video.
  explicit Client(uint16_t port) {
    control = std::move(*platform::Socket::Connect("127.0.0.1", port, 2000));
    video = std::move(*platform::Socket::Connect("127.0.0.1", port, 2000));
  }
  uint32_t ReadAck() {
    uint8_t b[4];
    EXPECT_TRUE(video.RecvAll(b, 4).ok());
    // The ack is read from the video link, as four bytes.
    return SyncAck::Decode(b)->value;
  }
  void SendFrame(FrameLayout layout, uint32_t time, const std::vector<uint8_t>& data) {
    FrameHeader h;
    h.size = static_cast<int32_t>(data.size());
    h.time = time;
    // The header's encoded length depends on the layout, so only e.size bytes of e.bytes are sent.
    auto e = h.Encode(layout);
    ASSERT_TRUE(video.SendAll(e.bytes.data(), e.size).ok());
    ASSERT_TRUE(video.SendAll(data.data(), data.size()).ok());
  }
};

class FakeLinksTest : public ::testing::TestWithParam<FrameLayout> {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a link the other side closed fails with an error instead of
    // ending the test process.
    platform::IgnoreSigpipe();
    ASSERT_TRUE(host_.listening()) << host_.error();
    // The client connects before AcceptLinks runs, so both connections are already waiting when
    // the host accepts them.
    client_ = std::make_unique<Client>(host_.port());
    ASSERT_TRUE(host_.AcceptLinks(2000)) << host_.error();
  }
  FakeVideoHost host_{0};
  std::unique_ptr<Client> client_;
};

TEST_P(FakeLinksTest, AcksGoOutAndFramesComeBackInTheSessionLayout) {
  const FrameLayout layout = GetParam();
  // The peer works in lock step: it reads one ack, then answers with one frame of 10 + i bytes,
  // each byte the ack's low byte, stamped 1000 + i.
  std::thread peer([&] {
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t ack = client_->ReadAck();
      client_->SendFrame(layout, 1000 + i, std::vector<uint8_t>(10 + i, static_cast<uint8_t>(ack)));
    }
  });
  // Exchange is given three acks, so the peer's loop of three matches it and the thread can be
  // joined.
  auto frames = host_.Exchange({kSyncAckPlain, kSyncAckScale2, 0xDEADBEAF}, layout, 2000);
  peer.join();
  ASSERT_EQ(frames.size(), 3u) << ReadResultName(host_.last_result());
  EXPECT_EQ(frames[1].size, 11);
  // The second frame is 10 + 1 = 11 bytes, filled from the second ack, kSyncAckScale2.
  EXPECT_EQ(frames[1].data, std::vector<uint8_t>(11, 0x13));
  // The third ack's low byte is 0xAF, which shows the frame answered that ack.
  EXPECT_EQ(frames[2].data[0], 0xAF);
  // The kPlain layout carries no time stamp; the other layouts hand back the third frame's 1000 +
  // 2.
  if (layout == FrameLayout::kPlain) {
    EXPECT_FALSE(frames[2].stamp.has_value());
  } else {
    EXPECT_EQ(frames[2].stamp, 1002u);
  }
  EXPECT_EQ(host_.frames().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FakeLinksTest,
                         ::testing::Values(FrameLayout::kPlain, FrameLayout::kAvSync, FrameLayout::kFlowControl),
                         [](const auto& info) { return std::string(LayoutName(info.param)); });

TEST_F(FakeLinksTest, ReportsTimeoutCloseAndBadHeader) {
  EXPECT_TRUE(host_.VideoSilentFor(50));
  // Nothing has been sent yet, so a 100 ms read ends in a timeout.
  EXPECT_EQ(host_.ReadFrame(FrameLayout::kPlain, 100), ReadResult::kTimeout);

  // A zero size is never sent by vidpump: the recorder refuses it.
  uint8_t zero[4] = {0, 0, 0, 0};
  ASSERT_TRUE(client_->video.SendAll(zero, 4).ok());
  EXPECT_EQ(host_.ReadFrame(FrameLayout::kPlain, 1000), ReadResult::kBadHeader);

  // Half a frame, then the peer goes away.
  FrameHeader h;
  h.size = 100;
  auto e = h.Encode(FrameHeaderLayout::kPlain);
  // A plain header promising 100 bytes, followed by only four bytes before close, ends the read as
  // kClosed rather than as a short frame.
  ASSERT_TRUE(client_->video.SendAll(e.bytes.data(), e.size).ok());
  ASSERT_TRUE(client_->video.SendAll(zero, 4).ok());
  client_->video.Close();
  EXPECT_EQ(host_.ReadFrame(FrameLayout::kPlain, 1000), ReadResult::kClosed);
  // Neither the refused header nor the cut-short frame is kept.
  EXPECT_TRUE(host_.frames().empty());
}

TEST_F(FakeLinksTest, ControlMessagesArriveAsTwelveByteRecords) {
  // The record carries a type and two values that must come back unchanged on the control link.
  ASSERT_TRUE(host_.SendControl(CONTROL_MSG_QUIT, 7, 0x00200010));
  uint8_t b[12];
  ASSERT_TRUE(client_->control.RecvAll(b, 12).ok());
  auto m = ControlMessage::Decode(b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, CONTROL_MSG_QUIT);
  EXPECT_EQ(m->wparam, 7u);
  EXPECT_EQ(m->lparam, 0x00200010u);
}

TEST_F(FakeLinksTest, NoticesThePeerClosing) {
  // While the client still holds both links, a 50 ms wait reports no close.
  EXPECT_FALSE(host_.WaitVideoClosed(50));
  client_->video.Close();
  client_->control.Close();
  EXPECT_TRUE(host_.WaitVideoClosed(2000));
  EXPECT_TRUE(host_.WaitControlClosed(2000));
}

TEST(NalUnitTypes, SplitsThreeAndFourByteStartCodes) {
  const std::vector<uint8_t> au = {0, 0, 0, 1,    0x67, 1, 2,     // SPS
                                   0, 0, 0, 1,    0x68, 3,        // PPS
                                   0, 0, 1, 0x65, 0,    0, 2, 9,  // IDR slice (00 00 02 inside)
                                   0, 0, 1, 0x41, 5};             // non-IDR slice
  // The type is the low five bits of the byte after each start code: 0x67→7, 0x68→8, 0x65→5,
  // 0x41→1.
  EXPECT_EQ(NalUnitTypes(au), (std::vector<int>{7, 8, 5, 1}));
  // The IDR slice (0x65 0 0 2 9) is the longest unit at 5 bytes, since 00 00 02 is not a start
  // code.
  EXPECT_EQ(LargestNalUnit(au.data(), au.size()), 5u);
  // Bytes with no start code give no units at all.
  EXPECT_TRUE(NalUnitTypes(std::vector<uint8_t>{1, 2, 3}).empty());
}

}  // namespace
}  // namespace cv::test
