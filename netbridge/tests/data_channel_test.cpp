// The data channel and its stream pump over two real libnice transports.
#include <gtest/gtest.h>

#include <cstring>

#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "netbridge/session/cvr/base_session.h"
#include "netbridge/session/cvr/data_channel.h"
#include "netbridge/tests/p2p_test_support.h"
#include "tests/support/fd_capture.h"

namespace {

using cricket::CVR_DataChannel;
using cricket::StreamSenderReceiver;
using p2ptest::Pair;
using p2ptest::Threads;
using p2ptest::WaitUntil;

// A session that is only its transport.
class TransportSession : public cricket::BaseSession {
 public:
  explicit TransportSession(cricket::Transport* t) : t_(t) {}
  State state() const override { return STATE_INPROGRESS; }
  const cricket::SessionDescription* local_description() const override { return nullptr; }
  const cricket::SessionDescription* remote_description() const override { return nullptr; }
  cricket::TransportChannel* CreateChannel(const std::string& name) override { return t_->CreateChannel(name); }
  cricket::TransportChannel* GetChannel(const std::string& name) override { return t_->GetChannel(name); }
  void DestroyChannel(const std::string& name) override { t_->DestroyChannel(name); }
  talk_base::Thread* signaling_thread() override { return t_->signaling_thread(); }

 private:
  cricket::Transport* t_;
};

// Collects what the peer's bytes callback gets.
class Received : public cricket::CallBack {
 public:
  void Invoke(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(lock_);
    bytes_.append(static_cast<const char*>(data), length);
    largest_ = std::max(largest_, length);
    cv_.notify_all();
  }
  bool Wait(size_t n, int timeout_ms = 30000) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return bytes_.size() >= n; });
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(lock_);
    return bytes_;
  }
  size_t largest() {
    std::lock_guard<std::mutex> lock(lock_);
    return largest_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::string bytes_;
  size_t largest_ = 0;
};

std::unique_ptr<char[]> Buffer(const std::string& text) {
  std::unique_ptr<char[]> out(new char[text.size()]);
  std::memcpy(out.get(), text.data(), text.size());
  return out;
}

std::string Filled(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + (i >> 11));
  return out;
}

class DataChannelTest : public ::testing::Test {
 protected:
  DataChannelTest() : pair(&threads), session_a(pair.a.get()), session_b(pair.b.get()) {
    a = std::make_unique<CVR_DataChannel>("control", &threads.worker);
    b = std::make_unique<CVR_DataChannel>("control", &threads.worker);
    b->SetCallback(&got_b);
  }
  ~DataChannelTest() override {
    threads.OnSignaling([&] {
      a.reset();
      b.reset();
    });
    pair.Destroy();
    EXPECT_TRUE(WaitUntil([] { return cricket::PseudoTcpChannel::instances() == 0; }, 10000));
    EXPECT_EQ(StreamSenderReceiver::instances(), 0);
  }
  void Connect() {
    threads.OnSignaling([&] {
      a->Connect(&session_a, &threads.signaling, "control");
      b->Connect(&session_b, &threads.signaling, "control");
      pair.a->ConnectChannels();
      pair.b->ConnectChannels();
    });
  }
  void Send(CVR_DataChannel* channel, const std::string& text) { channel->Send(Buffer(text), text.size()); }

  Threads threads;
  Pair pair;
  TransportSession session_a, session_b;
  Received got_b;
  std::unique_ptr<CVR_DataChannel> a, b;
};

// Buffers larger than the stream takes at once go out in parts, whole and
// in the order of the sends; the peer's bytes come in chunks of at most
// the pump's read buffer.
TEST_F(DataChannelTest, BuffersArriveWholeAndInOrderThroughPartialWrites) {
  Connect();
  std::string want;
  const size_t sizes[] = {20, 16 + 300000, 20, 1, 700000, 5};
  char seed = 'a';
  for (size_t size : sizes) {
    const std::string part = Filled(size, seed++);
    want += part;
    Send(a.get(), part);
  }
  // 4 MiB more in 64 KiB buffers.
  for (int i = 0; i < 64; ++i) {
    const std::string part = Filled(65536, static_cast<char>(i));
    want += part;
    Send(a.get(), part);
  }
  ASSERT_TRUE(got_b.Wait(want.size(), 60000)) << got_b.bytes().size() << " of " << want.size();
  EXPECT_TRUE(got_b.bytes() == want);
  EXPECT_LE(got_b.largest(), StreamSenderReceiver::kReadBufferSize);
}

TEST_F(DataChannelTest, SendBeforeConnectIsDroppedSendAfterDisconnectQueues) {
  Send(a.get(), "dropped by the connect");
  Connect();
  Send(a.get(), "first");
  ASSERT_TRUE(got_b.Wait(5));
  EXPECT_EQ(got_b.bytes(), "first");

  a->Disconnect();
  Send(a.get(), "queued");
  std::unique_ptr<char[]> taken;
  ASSERT_EQ(a->PopSendData(&taken), 6);
  EXPECT_EQ(std::string(taken.get(), 6), "queued");
  EXPECT_EQ(got_b.bytes(), "first");
}

TEST_F(DataChannelTest, PopOnAnEmptyQueueLeavesThePlaceAlone) {
  std::unique_ptr<char[]> place(new char[1]{'x'});
  char* before = place.get();
  EXPECT_EQ(a->PopSendData(&place), 0);
  EXPECT_EQ(place.get(), before);
}

// The peer closes its stream: the pump's close notice deletes it on the
// signalling thread while it is still the channel's current pump; later
// sends only queue.
TEST_F(DataChannelTest, PeerCloseEndsThePumpWhileItIsStillCurrent) {
  cv::test::FdCapture out(1);
  // Side B is a bare pseudo-TCP stream that closes once it has a byte.
  struct Closer : sigslot::has_slots {
    void OnEvent(talk_base::StreamInterface* s, int events, int) {
      if (!(events & talk_base::SE_READ)) return;
      char c;
      if (s->Read(&c, 1, nullptr, nullptr) == talk_base::SR_SUCCESS) s->Close();
    }
  } closer;
  talk_base::Thread b_stream;
  b_stream.Start();
  threads.OnSignaling([&] {
    a->Connect(&session_a, &threads.signaling, "control");
    auto* tcp = new cricket::PseudoTcpChannel(&b_stream, pair.b.get());
    tcp->GetStream()->SignalEvent.connect(&closer, &Closer::OnEvent);
    ASSERT_TRUE(tcp->Connect("control"));
    pair.a->ConnectChannels();
    pair.b->ConnectChannels();
  });
  ASSERT_EQ(StreamSenderReceiver::instances(), 1);
  Send(a.get(), "bye");
  ASSERT_TRUE(WaitUntil([] { return StreamSenderReceiver::instances() == 0; }, 15000));
  threads.OnSignaling([] {});
  EXPECT_NE(out.Finish().find(" -- StreamSenderReceiver deleted.\n"), std::string::npos);
  // The deleted pump is not posted to: the buffer waits in the queue.
  Send(a.get(), "later");
  std::unique_ptr<char[]> taken;
  EXPECT_EQ(a->PopSendData(&taken), 5);
  b_stream.Stop();
}

// The session's transport goes: the stream closes and the pump ends.
TEST_F(DataChannelTest, TransportGoneEndsThePumps) {
  Connect();
  Send(a.get(), "x");
  ASSERT_TRUE(got_b.Wait(1));
  cv::test::FdCapture out(1);
  pair.Destroy();
  ASSERT_TRUE(WaitUntil([] { return StreamSenderReceiver::instances() == 0; }, 15000));
  threads.OnSignaling([] {});
  const std::string printed = out.Finish();
  EXPECT_NE(printed.find(" -- StreamSenderReceiver deleted.\n"), printed.rfind(" -- StreamSenderReceiver deleted.\n"));
}

}  // namespace
