// The sound channel on real oRTP and real UDP sockets: frames become RTP
// packets on 127.0.0.1:3000 and leave through the network interface; the
// forwarder's size limits; comfort noise; the state callback; one sound
// channel at a time; the current channel handed out while the channel layer
// deletes it; port 3000 held by another process; strangers' datagrams on the
// fixed ports; another user's on 3000 never forwarded; no RTCP to 3001.
// These bind the fixed RTP ports (CTest resource lock).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/session/cvr/sound_channel.h"
#include "netbridge/tests/media_fakes.h"
#include "tests/support/test_ports.h"

namespace cricket {
namespace {

using Packet = std::vector<uint8_t>;
constexpr auto kWait = std::chrono::seconds(20);
constexpr uid_t kNobody = 65534;

// Records what the channel sends to the network.
class RecordingInterface : public MediaChannel::NetworkInterface {
 public:
  int SendPacket(const void* data, size_t len) override {
    std::lock_guard<std::mutex> lock(lock_);
    auto* bytes = static_cast<const uint8_t*>(data);
    packets_.emplace_back(bytes, bytes + len);
    cv_.notify_all();
    return static_cast<int>(len);
  }
  int SendRtcp(const void*, size_t) override { return -1; }
  int SetOption(SocketType, int, int) override { return 0; }

  // Waits until `count` packets arrived (or the time-out); answers them.
  std::vector<Packet> WaitFor(size_t count, std::chrono::milliseconds wait = kWait) {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait_for(lock, wait, [&] { return packets_.size() >= count; });
    return packets_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(lock_);
    return packets_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
};

struct StateRecorder : CallBack {
  void Invoke(const void* data, size_t length) override {
    int32_t value = -1;
    if (length == sizeof(value)) memcpy(&value, data, sizeof(value));
    calls.push_back({value, length});
  }
  std::vector<std::pair<int32_t, size_t>> calls;
};

uint32_t Timestamp(const Packet& p) { return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (p[6] << 8) | p[7]; }
int PayloadType(const Packet& p) { return p[1] & 0x7F; }

// A UDP socket of the test; closed with the object.
class UdpSocket {
 public:
  UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() { close(fd_); }
  bool Bind(int port, bool reuse) {
    const int on = 1;
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Loopback(port);
    return bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  void SendTo(int port, const Packet& bytes) {
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
              static_cast<ssize_t>(bytes.size()));
  }
  // One datagram within `ms`, or an empty packet.
  Packet Receive(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    Packet buf(4096);
    const ssize_t got = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_;
};

// Who else holds the channel's fixed ports; a test needs them free.
std::string FixedPortHolders() {
  return cv::test::PortHolders(true, {kRtpReceivePort, kRtpReceivePort + 1, kRtpForwardPort, kRtpForwardPort + 1});
}
constexpr const char* kPortsNeeded = "the sound channel needs UDP 2000, 2001, 3000 and 3001 free";

class SoundChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    InitOrtp(false);
    ASSERT_EQ(FixedPortHolders(), "") << kPortsNeeded;
    channel_ = CVR_SoundChannel::Create(true);
    ASSERT_TRUE(channel_);
    channel_->SetInterface(&iface_);
  }

  RecordingInterface iface_;
  std::unique_ptr<CVR_SoundChannel> channel_;
};

TEST_F(SoundChannelTest, ThreeFramesLeaveAsPayloadType0WithTimestampsInStepsOf50) {
  channel_->SetSend(SEND_MICROPHONE);
  const Packet frames[] = {{1, 2, 3}, {4, 5, 6, 7}, Packet(100, 9)};
  for (const Packet& f : frames) channel_->SendRtp(f.data(), static_cast<int>(f.size()), true);
  const std::vector<Packet> got = iface_.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(got[i].size(), 12 + frames[i].size());
    EXPECT_EQ(got[i][0] >> 6, 2);  // RTP version
    EXPECT_EQ(PayloadType(got[i]), 0);
    EXPECT_EQ(Timestamp(got[i]), 50 * i);
    EXPECT_EQ(Packet(got[i].begin() + 12, got[i].end()), frames[i]);
  }
  EXPECT_EQ(channel_->send_timestamp(), 150u);
}

TEST_F(SoundChannelTest, FramesWhileNotSendingAreDroppedWithoutAdvancing) {
  const Packet frame = {7, 7};
  channel_->SetSend(1);  // only 2 means send
  EXPECT_FALSE(channel_->sending());
  channel_->SendRtp(frame.data(), 2, true);
  EXPECT_EQ(channel_->send_timestamp(), 0u);
  channel_->SetSend(SEND_MICROPHONE);
  EXPECT_TRUE(channel_->sending());
  channel_->SendRtp(frame.data(), 2, false);  // no advance: the next keeps 0
  channel_->SendRtp(frame.data(), 2, true);
  const std::vector<Packet> got = iface_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Timestamp(got[0]), 0u);
  EXPECT_EQ(Timestamp(got[1]), 0u);
  channel_->SetSend(SEND_NOTHING);
  channel_->SendRtp(frame.data(), 2, true);
  EXPECT_EQ(channel_->send_timestamp(), 50u);
}

TEST_F(SoundChannelTest, ForwarderPassesItsPacketsOf1To2048BytesUnchanged) {
  channel_->SetSend(SEND_MICROPHONE);
  // Payload sizes for packets of 13, 2049 (too long: dropped), 2048 and 17 bytes.
  const Packet frames[] = {Packet(1, 0x11), Packet(2037, 0x22), Packet(2036, 0x33), Packet(5, 0x44)};
  for (const Packet& f : frames) channel_->SendRtp(f.data(), static_cast<int>(f.size()), true);
  const std::vector<Packet> got = iface_.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(Packet(got[0].begin() + 12, got[0].end()), frames[0]);
  EXPECT_EQ(Packet(got[1].begin() + 12, got[1].end()), frames[2]);
  EXPECT_EQ(Packet(got[2].begin() + 12, got[2].end()), frames[3]);
}

uint32_t Ssrc(const Packet& p) { return (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (p[10] << 8) | p[11]; }

// Another local user (uid nobody) sends its own RTP to the forwarder's port:
// none of it may reach the peer, while our frames still do.
TEST_F(SoundChannelTest, AnotherUsersDatagramsOnPort3000NeverReachThePeer) {
  constexpr uint32_t kForeignSsrc = 0x0BAD5EED;
  std::vector<Packet> forged;
  for (int i = 0; i < 200; ++i) {
    Packet p(12 + 20, 0xAB);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    for (int b = 0; b < 4; ++b) p[8 + b] = static_cast<uint8_t>(kForeignSsrc >> (24 - 8 * b));
    forged.push_back(p);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kRtpForwardPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls between fork and _exit.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) _exit(2);
    for (const Packet& p : forged) {
      if (sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Ours queue behind the forged ones on the forwarder's socket.
  channel_->SetSend(SEND_MICROPHONE);
  const uint8_t frame[4] = {0xCE, 1, 2, 3};
  for (int i = 0; i < 20; ++i) channel_->SendRtp(frame, sizeof(frame), true);
  const std::vector<Packet> got = iface_.WaitFor(20);
  size_t ours = 0, foreign = 0;
  for (const Packet& p : got) {
    ASSERT_GE(p.size(), 12u);
    if (Ssrc(p) == kForeignSsrc) ++foreign;
    if (Packet(p.begin() + 12, p.end()) == Packet(frame, frame + 4)) ++ours;
  }
  EXPECT_EQ(foreign, 0u);
  EXPECT_EQ(ours, 20u);
}

// RTCP of the send session would go to 127.0.0.1:3001, which nothing of
// ours holds: whoever binds it must get nothing, over more than the first
// report's interval.
TEST_F(SoundChannelTest, NoReportGoesToPort3001) {
  UdpSocket listener;
  ASSERT_TRUE(listener.Bind(kRtpForwardPort + 1, false));
  channel_->SetSend(SEND_MICROPHONE);
  const uint8_t frame[4] = {0xCE, 1, 2, 3};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  Packet report;
  while (report.empty() && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 10; ++i) channel_->SendRtp(frame, sizeof(frame), true);
    report = listener.Receive(100);
  }
  channel_.reset();
  if (report.empty()) report = listener.Receive(200);
  EXPECT_TRUE(report.empty()) << report.size() << " bytes reached port 3001";
}

TEST_F(SoundChannelTest, ReadRtpFailsAtOnceWithoutTheScheduler) {
  uint8_t buffer[2048];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel_->ReadRtp(buffer, sizeof(buffer)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SoundChannelTest, DestructionReportsState0OnceThroughTheCallback) {
  StateRecorder recorder;
  channel_->SetStateCallback(&recorder);
  channel_.reset();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], (std::pair<int32_t, size_t>{0, 4}));
  // The ports are free again: a new channel forwards.
  channel_ = CVR_SoundChannel::Create(true);
  ASSERT_TRUE(channel_);
  channel_->SetInterface(&iface_);
  channel_->SetSend(SEND_MICROPHONE);
  const uint8_t frame[3] = {3, 3, 3};
  channel_->SendRtp(frame, sizeof(frame), true);
  EXPECT_EQ(iface_.WaitFor(1).size(), 1u);
}

TEST(SoundChannelLoopbackOffTest, ReceivedPacketsGoToPort2000ButComfortNoiseIsDropped) {
  InitOrtp(false);
  ASSERT_EQ(FixedPortHolders(), "") << kPortsNeeded;
  // More specific than the receive session's 0.0.0.0:2000, so it gets the datagrams.
  UdpSocket listener;
  ASSERT_TRUE(listener.Bind(kRtpReceivePort, true));
  auto channel = CVR_SoundChannel::Create(false);
  ASSERT_TRUE(channel);
  const Packet cn_marker = {0x80, 0x8D, 0, 1}, cn = {0x80, 13, 0, 2}, pcmu = {0x80, 0x00, 0, 3}, short_packet = {0x80};
  for (const Packet& p : {cn_marker, cn, pcmu, short_packet}) channel->OnPacketReceived(p.data(), p.size());
  EXPECT_EQ(listener.Receive(20000), pcmu);
  EXPECT_EQ(listener.Receive(20000), short_packet);
  EXPECT_TRUE(listener.Receive(100).empty());
}

// Port 3000 held by another process: our frames must not go to it, and once
// it lets the port go, sending on must not crash (a connected send that the
// kernel refuses made oRTP's error report read a null address).
TEST(SoundChannelPortTakenTest, NothingIsSentToTheHolderAndSendsAfterItLeavesDoNotCrash) {
  InitOrtp(false);
  ASSERT_EQ(FixedPortHolders(), "") << kPortsNeeded;
  auto holder = std::make_unique<UdpSocket>();
  ASSERT_TRUE(holder->Bind(kRtpForwardPort, false));
  auto channel = CVR_SoundChannel::Create(true);
  ASSERT_TRUE(channel);
  RecordingInterface iface;
  channel->SetInterface(&iface);
  channel->SetSend(SEND_MICROPHONE);
  const uint8_t frame[20] = {1, 2, 3};
  channel->SendRtp(frame, sizeof(frame), true);
  EXPECT_TRUE(holder->Receive(200).empty());
  holder.reset();
  for (int i = 0; i < 20; ++i) channel->SendRtp(frame, sizeof(frame), true);
  EXPECT_EQ(iface.count(), 0u);
}

// Datagrams from anyone on the channel's fixed ports, of sizes from empty to
// the largest UDP payload, while frames are sent: no crash, and once the
// flood is over our frames go out again. UDP promises nothing for the frames
// sent during the flood (a busy kernel drops datagrams on the full receive
// buffers), so only the frames sent after it are counted.
TEST_F(SoundChannelTest, StrayDatagramsOnTheFixedPortsAreSurvived) {
  channel_->SetSend(SEND_MICROPHONE);
  UdpSocket stranger;
  const size_t sizes[] = {0, 1, 11, 12, 13, 1500, 65507};
  const int ports[] = {kRtpReceivePort, kRtpReceivePort + 1, kRtpForwardPort, kRtpForwardPort + 1};
  const uint8_t during[4] = {0xCE, 1, 2, 3};
  for (int round = 0; round < 20; ++round) {
    for (int port : ports) {
      for (size_t size : sizes) {
        // Half of them look like RTP: version 2, padding and extension bits, many CSRCs.
        Packet p(size, static_cast<uint8_t>(round * 31 + size));
        if (size > 0 && round % 2 == 0) p[0] = 0xBF;
        stranger.SendTo(port, p);
      }
    }
    channel_->SendRtp(during, sizeof(during), true);
  }
  // Ours are the ones carrying the frame: 12 bytes of header and the frame.
  auto sent = [&](uint8_t tag) {
    size_t n = 0;
    for (const Packet& p : iface_.WaitFor(0))
      if (p.size() == 16 && p[12] == 0xC0 && p[13] == tag) ++n;
    return n;
  };
  // The forwarder first drains what the flood left queued: probe frames
  // until one of them comes through.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const uint8_t probe[4] = {0xC0, 0, 0, 0};
  while (sent(0) == 0 && std::chrono::steady_clock::now() < end) {
    channel_->SendRtp(probe, sizeof(probe), true);
    iface_.WaitFor(iface_.count() + 1, std::chrono::milliseconds(200));
  }
  ASSERT_GT(sent(0), 0u) << "no frame of ours came through within 30 s of the flood";
  // Then every frame is forwarded, each waited for before the next.
  for (uint8_t i = 1; i <= 20; ++i) {
    const uint8_t frame[4] = {0xC0, i, 0, 0};
    channel_->SendRtp(frame, sizeof(frame), true);
    while (sent(i) == 0 && std::chrono::steady_clock::now() < end + std::chrono::seconds(10))
      iface_.WaitFor(iface_.count() + 1, std::chrono::milliseconds(200));
    ASSERT_EQ(sent(i), 1u) << "frame " << int{i} << " sent after the flood";
  }
}

class SoundEngineTest : public testing::Test {
 protected:
  CVR_MediaEngine engine_{true, nullptr};
};

TEST_F(SoundEngineTest, ASecondSoundChannelIsRefusedWhileTheFirstExists) {
  StateRecorder recorder;
  engine_.SetStateCallback(&recorder);
  std::unique_ptr<SoundMediaChannel> first = engine_.CreateChannel();
  ASSERT_TRUE(first);
  LogCapture log;
  EXPECT_EQ(engine_.CreateChannel(), nullptr);
  EXPECT_EQ(log.Matching({"A sound channel exists already"}).size(), 1u);
  EXPECT_EQ(engine_.GetSoundChannel(0).get(), first.get());
  first.reset();
  EXPECT_FALSE(engine_.GetSoundChannel(0));
  EXPECT_EQ(recorder.calls.size(), 1u);
  std::unique_ptr<SoundMediaChannel> second = engine_.CreateChannel();
  ASSERT_TRUE(second);
  EXPECT_EQ(engine_.GetSoundChannel(0).get(), second.get());
  // A channel made before a new callback keeps the one it was given.
  StateRecorder later;
  engine_.SetStateCallback(&later);
  second.reset();
  EXPECT_EQ(recorder.calls.size(), 2u);
  EXPECT_TRUE(later.calls.empty());
}

// The audio relay asks for the current channel and sends on it while the
// channel layer deletes channels: no use after free (ASan would report one).
TEST_F(SoundEngineTest, RelayNeverSendsOnADeletedChannel) {
  RecordingInterface iface;
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  std::thread relay([&] {
    const uint8_t frame[40] = {};
    while (!stop) {
      if (SoundChannelHandle channel = engine_.GetSoundChannel(0)) {
        channel->SendRtp(frame, sizeof(frame), true);
        ++sends;
      }
    }
  });
  for (int round = 0; round < 30; ++round) {
    std::unique_ptr<SoundMediaChannel> channel = engine_.CreateChannel();
    ASSERT_TRUE(channel);
    channel->SetInterface(&iface);
    channel->SetSend(SEND_MICROPHONE);
    const int before = sends;
    for (int i = 0; i < 2000 && sends - before < 5; ++i) std::this_thread::yield();
    channel.reset();
  }
  stop = true;
  relay.join();
  EXPECT_GT(sends.load(), 0);
}

// The whole path: the channel layer's sound channel over a session's "rtp"
// transport channel, frames from the relay's side, destruction on the worker.
TEST(SoundChannelLayerTest, FramesReachTheRtpTransportChannelOnlyWhileEnabledAndWritable) {
  talk_base::Thread worker;
  ASSERT_TRUE(worker.Start());
  talk_base::Thread signaling;
  FakeSession session(&signaling);
  auto engine = std::make_unique<CVR_MediaEngine>(true, nullptr);
  CVR_MediaEngine* cvr = engine.get();
  struct WorkerState : CallBack {
    explicit WorkerState(talk_base::Thread* w) : worker(w) {}
    void Invoke(const void* data, size_t length) override {
      int32_t v = -1;
      if (length == 4) memcpy(&v, data, 4);
      calls.push_back({v, worker->IsCurrent()});
    }
    talk_base::Thread* worker;
    std::vector<std::pair<int32_t, bool>> calls;
  } state(&worker);
  cvr->SetStateCallback(&state);
  ChannelManager manager(std::move(engine), &worker);
  ASSERT_TRUE(manager.Init());

  SoundChannel* sound = manager.CreateSoundChannel(&session, "audio", true);
  ASSERT_TRUE(sound);
  const uint8_t frame[20] = {1, 2, 3};
  auto send_frame = [&] {
    SoundChannelHandle channel = cvr->GetSoundChannel(0);
    ASSERT_TRUE(channel);
    channel->SendRtp(frame, sizeof(frame), true);
  };
  sound->Enable(true);
  send_frame();  // enabled but not writable: dropped
  struct Writable : talk_base::MessageHandler {
    FakeSession* session;
    void OnMessage(talk_base::Message* msg) override {
      delete msg->pdata;
      session->channel("rtp")->SetWritable(true);
      session->channel("rtcp")->SetWritable(true);
    }
  } writable;
  writable.session = &session;
  worker.Send(&writable);
  ASSERT_TRUE(sound->writable());
  for (int i = 0; i < 3; ++i) send_frame();
  const std::vector<Packet> got = session.channel("rtp")->WaitSent(3);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), 32u);
    EXPECT_EQ(PayloadType(got[i]), 0);
    EXPECT_EQ(Timestamp(got[i]), 50 * i);
  }
  EXPECT_TRUE(session.channel("rtcp")->sent().empty());

  manager.DestroySoundChannel(sound);
  EXPECT_EQ(state.calls, (std::vector<std::pair<int32_t, bool>>{{0, true}}));
  EXPECT_FALSE(cvr->GetSoundChannel(0));
  EXPECT_EQ(session.channel("rtp"), nullptr);
  manager.Terminate();
  worker.Stop();
}

}  // namespace
}  // namespace cricket
