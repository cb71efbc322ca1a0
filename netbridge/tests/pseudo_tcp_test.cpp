// The pseudo-TCP channel over two real libnice transports.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "netbridge/tests/p2p_test_support.h"

namespace {

using p2ptest::Pair;
using p2ptest::Threads;
using p2ptest::WaitUntil;
using talk_base::StreamInterface;

// Declared ahead of Diff, which calls it; the default seed of 12345 belongs to this declaration
// only, so the definition below must not repeat it.
std::string Pattern(size_t size, uint32_t seed = 12345);
// Where two byte strings part, for the failure message.
std::string Diff(const std::string& got, const std::string& want) {
  // After the loop, i is the length of the common prefix: got "abcX" against want "abcY" stops at
  // i = 3.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::string where;
  if (i < got.size()) {
    // Looks up the next 64 received bytes in the wanted data and in Pattern(200000, 777), the data
    // BothDirectionsAtOnce sends the other way, to tell a shifted stream from a crossed one; find
    // gives std::string::npos, printed as a huge number, when they are in neither.
    const size_t at = want.find(got.substr(i, 64));
    const size_t in_ba = Pattern(200000, 777).find(got.substr(i, 64));
    where = " (those bytes are at " + std::to_string(at) + " of what was wanted, " + std::to_string(in_ba) +
            " of the other)";
  }
  return where + "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(i);
}

// Deterministic: the same size and seed always give the same bytes, so a test can rebuild what the
// sender wrote and compare.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    // A linear congruential step mod 2^32 through unsigned wrap-around; only the top byte is kept
    // because the low bits of this recurrence repeat with short periods.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// One end of a stream, on its stream thread: writes `to_send` (then closes
// when asked), reads one chunk per read event, closes on the peer's close.
class Endpoint : public sigslot::has_slots {
 public:
  Endpoint(std::string to_send, bool close_when_sent)
      : to_send_(std::move(to_send)), close_when_sent_(close_when_sent) {}

  void Attach(StreamInterface* stream) { stream->SignalEvent.connect(this, &Endpoint::OnEvent); }

  // A close is handled first and ends the event, so a read flagged in the same event is not
  // served.
  void OnEvent(StreamInterface* stream, int events, int) {
    if (events & talk_base::SE_CLOSE) {
      stream->Close();
      std::lock_guard<std::mutex> lock(lock_);
      closed_ = true;
      cv_.notify_all();
      return;
    }
    // SE_OPEN starts the writing; SE_WRITE resumes it after a write that could not go through.
    if (events & (talk_base::SE_OPEN | talk_base::SE_WRITE)) WriteMore(stream);
    if (events & talk_base::SE_READ) {
      char buffer[65536];
      size_t n = 0;
      // Any result other than SR_SUCCESS, such as a blocked read, leaves received_ as it was.
      if (stream->Read(buffer, sizeof buffer, &n, nullptr) == talk_base::SR_SUCCESS) {
        std::lock_guard<std::mutex> lock(lock_);
        received_.append(buffer, n);
        cv_.notify_all();
      }
    }
  }

  bool WaitReceived(size_t n, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(lock_);
    // With a predicate, wait_for returns the predicate's last value, so false means the time ran
    // out first.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_.size() >= n; });
  }
  // Closes the stream on its thread.
  void CloseOn(talk_base::Thread* thread, StreamInterface* stream) {
    cricket::InvokeOn(thread, [&] {
      stream->Close();
      std::lock_guard<std::mutex> lock(lock_);
      closed_ = true;
    });
  }
  bool WaitClosed(int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }

 private:
  // sent_ survives between calls, so a write that stops early resumes at the same offset on the
  // next SE_WRITE.
  void WriteMore(StreamInterface* stream) {
    while (sent_ < to_send_.size()) {
      size_t n = 0;
      if (stream->Write(to_send_.data() + sent_, to_send_.size() - sent_, &n, nullptr) != talk_base::SR_SUCCESS) return;
      sent_ += n;
    }
    if (close_when_sent_ && !closed_) {
      stream->Close();
      std::lock_guard<std::mutex> lock(lock_);
      closed_ = true;
      cv_.notify_all();
    }
  }

  const std::string to_send_;
  const bool close_when_sent_;
  size_t sent_ = 0;  // stream thread
  std::mutex lock_;
  std::condition_variable cv_;
  std::string received_;
  bool closed_ = false;
};

class PseudoTcpTest : public ::testing::Test {
 protected:
  // Makes and connects one pseudo-TCP channel per side on "control".
  // Answers side A's stream.
  StreamInterface* Open(Pair* pair, Endpoint* a, Endpoint* b) {
    // Only side A's stream is handed back, so a test can later close it on stream_a.
    StreamInterface* stream = nullptr;
    threads.OnSignaling([&] {
      // Each channel does its stream work on its own thread, stream_a or stream_b, and is never
      // deleted here; TearDown expects none to remain once the transports are gone.
      auto* ca = new cricket::PseudoTcpChannel(&stream_a, pair->a.get());
      auto* cb = new cricket::PseudoTcpChannel(&stream_b, pair->b.get());
      stream = ca->GetStream();
      a->Attach(ca->GetStream());
      b->Attach(cb->GetStream());
      // An ASSERT inside the lambda returns only from the lambda, not from the test.
      ASSERT_TRUE(ca->Connect("control"));
      ASSERT_TRUE(cb->Connect("control"));
      pair->a->ConnectChannels();
      pair->b->ConnectChannels();
    });
    return stream;
  }
  void TearDown() override {
    // Polls for up to 10 s until every PseudoTcpChannel is gone, and reports how many are left if
    // not.
    EXPECT_TRUE(WaitUntil([] { return cricket::PseudoTcpChannel::instances() == 0; }, 10000))
        << cricket::PseudoTcpChannel::instances() << " pseudo-TCP channels left";
  }

  Threads threads;
  talk_base::Thread stream_a, stream_b;
  // Both stream threads run before any test opens channels on them.
  void SetUp() override {
    stream_a.Start();
    stream_b.Start();
  }
};

TEST_F(PseudoTcpTest, FourMebibytesArriveIntactAndInOrderThenThePeerCloses) {
  // 4 << 20 is 4,194,304 bytes, large enough to take many writes and reads.
  const std::string data = Pattern(4 << 20);
  Endpoint sender(data, false), receiver("", false);
  Pair pair(&threads);
  StreamInterface* sender_stream = Open(&pair, &sender, &receiver);
  // On time-out, the message shows how many bytes had arrived.
  ASSERT_TRUE(receiver.WaitReceived(data.size(), 60000)) << receiver.received().size();
  EXPECT_TRUE(receiver.received() == data) << Diff(receiver.received(), data);
  // The sender's close reaches the receiver as the end of the stream.
  sender.CloseOn(&stream_a, sender_stream);
  EXPECT_TRUE(receiver.WaitClosed());
  pair.Destroy();
}

TEST_F(PseudoTcpTest, BothDirectionsAtOnce) {
  const std::string ab = Pattern(300000), ba = Pattern(200000, 777);
  Endpoint a(ab, false), b(ba, false);
  Pair pair(&threads, 0, 300);
  Open(&pair, &a, &b);
  ASSERT_TRUE(b.WaitReceived(ab.size()));
  ASSERT_TRUE(a.WaitReceived(ba.size()));
  EXPECT_TRUE(b.received() == ab) << Diff(b.received(), ab);
  EXPECT_TRUE(a.received() == ba) << Diff(a.received(), ba);
  // Destroying the transports closes both streams.
  pair.Destroy();
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
}

// A channel torn down mid-transfer: the stream closes, nothing outlives it.
TEST_F(PseudoTcpTest, TransportGoneMidTransferClosesTheStream) {
  const std::string data = Pattern(4 << 20);
  Endpoint sender(data, false), receiver("", false);
  Pair pair(&threads);
  Open(&pair, &sender, &receiver);
  // 100000 bytes is well short of 4 MiB, so the transports go while data is still flowing.
  ASSERT_TRUE(receiver.WaitReceived(100000));
  pair.Destroy();
  EXPECT_TRUE(sender.WaitClosed());
  EXPECT_TRUE(receiver.WaitClosed());
}

TEST_F(PseudoTcpTest, ConnectFailsWithoutAChannel) {
  // A transport that never yields a channel, with both its threads set to the worker.
  struct NoChannels : cricket::Transport {
    explicit NoChannels(talk_base::Thread* w) : w_(w) {}
    cricket::TransportChannel* CreateChannel(const std::string&) override { return nullptr; }
    cricket::TransportChannel* GetChannel(const std::string&) override { return nullptr; }
    void DestroyChannel(const std::string&) override {}
    void ConnectChannels() override {}
    void OnRemoteCandidates(const std::vector<cricket::Candidate>&) override {}
    bool all_channels_writable() const override { return false; }
    talk_base::Thread* signaling_thread() const override { return w_; }
    talk_base::Thread* worker_thread() const override { return w_; }
    talk_base::Thread* w_;
  } transport(&threads.worker);
  auto* channel = new cricket::PseudoTcpChannel(&stream_a, &transport);
  // With no channel to bind, Connect fails and the test deletes the channel itself.
  EXPECT_FALSE(channel->Connect("control"));
  delete channel;
}

}  // namespace
