// The monitors on a real worker thread: the media monitor's and the audio
// monitor's poll chains, reports as copies on the monitoring thread, the
// channel layer's start and stop hooks and its destructors, netbridge's own
// media channels (levels 0, statistics -1), and the connection monitor over
// a real libnice transport channel. The CVR channels bind the fixed RTP
// ports (CTest resource lock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/socket_monitor.h"
#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/session/cvr/media_monitor.h"
#include "netbridge/tests/media_fakes.h"
#include "netbridge/tests/p2p_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using cricket::InvokeOn;

struct FakeChannel {
  bool answer = true;
  std::atomic<int> polls{0};
  bool GetStats(cricket::MediaInfo* info) {
    ++polls;
    if (answer) info->words[0] = 7;
    return answer;
  }
};

struct Reports : sigslot::has_slots {
  std::atomic<int> count{0};
  std::atomic<int> last_word{0};
  void OnUpdate(FakeChannel*, const cricket::MediaInfo& info) {
    last_word = info.words[8];
    ++count;
  }
};

TEST(MediaMonitorTest, PollsAtTheIntervalOnceAndStopEndsTheChain) {
  talk_base::Thread worker, monitor;
  worker.Start();
  monitor.Start();
  FakeChannel channel;
  channel.answer = false;
  Reports reports;
  auto m = std::make_unique<cricket::MediaMonitorT<FakeChannel>>(&channel, &worker, &monitor);
  m->SignalUpdate.connect(&reports, &Reports::OnUpdate);
  m->Start(0);  // at least 100 ms
  m->Start(0);  // a second start adds no second chain
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(p2ptest::WaitUntil([&] { return reports.count >= 4; }, 5000));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_EQ(reports.last_word, -1);  // the channel answered false
  m->Stop();
  cricket::InvokeOn(&worker, [] {});
  const int polls = channel.polls;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // no poll may come
  EXPECT_EQ(channel.polls, polls);
  // As a monitor must go: once its monitor thread is done with its last
  // report (a blocking call there orders that before the delete), and on
  // its worker thread.
  cricket::InvokeOn(&monitor, [] {});
  cricket::InvokeOn(&worker, [&] { m.reset(); });
  monitor.Stop();
  worker.Stop();
}

// What one signal delivered, and on which thread.
template <class Info>
class Collector : public sigslot::has_slots {
 public:
  explicit Collector(talk_base::Thread* expected) : expected_(expected) {}

  template <class Source>
  void On(Source*, const Info& info) {
    if (!expected_->IsCurrent()) ++wrong_thread;
    if (on_report) on_report(info);
    std::lock_guard<std::mutex> lock(lock_);
    got_.push_back(info);
    times_.push_back(Clock::now());
    cv_.notify_all();
  }
  bool Wait(size_t n, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got_.size() >= n; });
  }
  std::vector<Info> got() {
    std::lock_guard<std::mutex> lock(lock_);
    return got_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(lock_);
    return got_.size();
  }
  Clock::time_point time(size_t i) {
    std::lock_guard<std::mutex> lock(lock_);
    return times_.at(i);
  }

  std::atomic<int> wrong_thread{0};
  std::function<void(const Info&)> on_report;  // runs in the slot

 private:
  talk_base::Thread* expected_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Info> got_;
  std::vector<Clock::time_point> times_;
};

using MediaReports = Collector<cricket::MediaInfo>;
using AudioReports = Collector<cricket::AudioInfo>;
using ConnectionReports = Collector<std::vector<cricket::ConnectionInfo>>;

// Every monitor signal of a sound channel and a video channel.
struct ChannelReports {
  ChannelReports(talk_base::Thread* expected, cricket::SoundChannel* sound, cricket::VideoChannel* video)
      : connections(expected), media(expected), audio(expected), video_connections(expected), video_media(expected) {
    sound->SignalConnectionMonitor.connect(&connections, &ConnectionReports::On<cricket::SoundChannel>);
    sound->SignalMediaMonitor.connect(&media, &MediaReports::On<cricket::SoundChannel>);
    sound->SignalAudioMonitor.connect(&audio, &AudioReports::On<cricket::SoundChannel>);
    video->SignalConnectionMonitor.connect(&video_connections, &ConnectionReports::On<cricket::VideoChannel>);
    video->SignalMediaMonitor.connect(&video_media, &MediaReports::On<cricket::VideoChannel>);
  }
  int wrong_thread() {
    return connections.wrong_thread + media.wrong_thread + audio.wrong_thread + video_connections.wrong_thread +
           video_media.wrong_thread;
  }

  ConnectionReports connections;
  MediaReports media;
  AudioReports audio;
  ConnectionReports video_connections;
  MediaReports video_media;
};

// A sound media channel whose levels count its polls: poll k answers output
// level k and one active stream of level k.
class LevelChannel : public cricket::FakeSoundMediaChannel {
 public:
  using FakeSoundMediaChannel::FakeSoundMediaChannel;
  int GetOutputLevel() override { return ++polls; }
  bool GetActiveStreams(std::vector<cricket::AudioInfo::StreamLevel>* actives) override {
    actives->push_back({7, polls.load()});
    return true;
  }
  std::atomic<int> polls{0};
};

class LevelEngine : public cricket::FakeMediaEngine {
 public:
  using FakeMediaEngine::FakeMediaEngine;
  std::unique_ptr<cricket::SoundMediaChannel> CreateChannel() override {
    auto channel = std::make_unique<LevelChannel>(log_, "levels");
    last = channel.get();
    return channel;
  }
  int GetInputLevel() override { return 5; }
  LevelChannel* last = nullptr;

 private:
  cricket::EventLog log_storage_;
  cricket::EventLog* log_ = &log_storage_;
};

// A signalling thread (where the monitors report) and a worker, with the
// channel manager on the worker.
class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(signaling_.Start());
  }
  void TearDown() override {
    if (manager_) OnSignaling([&] { manager_.reset(); });
    signaling_.Stop();
    worker_.Stop();
  }
  void MakeManager(std::unique_ptr<cricket::MediaEngine> engine) {
    manager_ = std::make_unique<cricket::ChannelManager>(std::move(engine), &worker_);
    ASSERT_TRUE(manager_->Init());
  }
  void OnSignaling(const std::function<void()>& f) { InvokeOn(&signaling_, f); }
  // On the worker while the reporting thread waits for it.
  template <class T>
  void DeleteOnWorker(T* monitors) {
    OnSignaling([&] { InvokeOn(&worker_, [&] { *monitors = T{}; }); });
  }
  // Messages pending on the worker (polls of running monitors) once what
  // was posted to it so far has run, counted between two of its messages.
  size_t WorkerPending() {
    struct Marker : talk_base::MessageHandler {
      std::mutex lock;
      std::condition_variable cv;
      bool done = false;
      void OnMessage(talk_base::Message*) override {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        cv.notify_all();
      }
    } marker;
    worker_.Post(&marker);
    {
      std::unique_lock<std::mutex> hold(marker.lock);
      EXPECT_TRUE(marker.cv.wait_for(hold, std::chrono::seconds(5), [&] { return marker.done; }));
    }
    size_t n = 0;
    InvokeOn(&worker_, [&] { n = worker_.size(); });
    return n;
  }

  talk_base::Thread worker_;
  talk_base::Thread signaling_;
  cricket::EventLog events_;
  cricket::FakeSession session_{&signaling_};
  std::unique_ptr<cricket::ChannelManager> manager_;
};

// Twenty reports come no quicker than every 100 ms, for 100 and for 0
// (raised to 100); a second start of a running monitor keeps one chain.
TEST_F(MonitorTest, AudioMonitorPollsEvery100MsAtLeastAndOnce) {
  MakeManager(std::make_unique<LevelEngine>(&events_, &worker_));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);

  struct Case {
    int interval;
    int starts;
  };
  const Case cases[] = {{100, 1}, {0, 1}, {100, 2}, {0, 2}};
  std::vector<std::unique_ptr<cricket::AudioMonitor>> monitors;
  std::vector<std::unique_ptr<AudioReports>> reports;
  std::vector<Clock::time_point> started;
  for (const Case& c : cases) {
    reports.push_back(std::make_unique<AudioReports>(&signaling_));
    monitors.push_back(std::make_unique<cricket::AudioMonitor>(sound, &signaling_));
    monitors.back()->SignalUpdate.connect(reports.back().get(), &AudioReports::On<cricket::AudioMonitor>);
    started.push_back(Clock::now());
    for (int i = 0; i < c.starts; ++i) monitors.back()->Start(c.interval);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "interval " << cases[i].interval << ", starts " << cases[i].starts);
    ASSERT_TRUE(reports[i]->Wait(20, 10000));
    // 19 intervals, each at least 99 ms on the queue's millisecond clock.
    EXPECT_GE(reports[i]->time(19) - started[i], std::chrono::milliseconds(1880));
    EXPECT_EQ(reports[i]->wrong_thread, 0);
  }
  EXPECT_EQ(WorkerPending(), std::size(cases));  // one pending poll per monitor

  // Stop removes the pending delayed poll: nothing of the monitors is left
  // on the worker.
  for (auto& m : monitors) m->Stop();
  EXPECT_EQ(WorkerPending(), 0u);
  DeleteOnWorker(&monitors);
  OnSignaling([&] { manager_->DestroySoundChannel(sound); });
}

// The report is a copy raised outside the monitor's lock: while the first
// report's slot waits, the worker polls again, and the report in hand keeps
// the first poll's values. Each poll's stream list replaces the last one.
TEST_F(MonitorTest, AudioReportsAreCopiesOnTheMonitoringThread) {
  auto engine = std::make_unique<LevelEngine>(&events_, &worker_);
  LevelEngine* levels = engine.get();
  MakeManager(std::move(engine));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  LevelChannel* channel = levels->last;

  AudioReports reports(&signaling_);
  std::atomic<bool> polled_during_report{false};
  int seen_output = -1;
  reports.on_report = [&](const cricket::AudioInfo& info) {
    if (seen_output >= 0) return;
    polled_during_report = p2ptest::WaitUntil([&] { return channel->polls >= 2; }, 5000);
    seen_output = info.output_level;
  };
  auto monitor = std::make_unique<cricket::AudioMonitor>(sound, &signaling_);
  monitor->SignalUpdate.connect(&reports, &AudioReports::On<cricket::AudioMonitor>);
  monitor->Start(100);
  ASSERT_TRUE(reports.Wait(3));
  EXPECT_TRUE(polled_during_report);
  EXPECT_EQ(seen_output, 1);
  const std::vector<cricket::AudioInfo> got = reports.got();
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].input_level, 5);
    ASSERT_EQ(got[i].active_streams.size(), 1u);
    EXPECT_EQ(got[i].active_streams[0].ssrc, 7u);
    EXPECT_EQ(got[i].active_streams[0].level, got[i].output_level);
  }
  EXPECT_EQ(got[0].output_level, 1);
  EXPECT_EQ(reports.wrong_thread, 0);
  DeleteOnWorker(&monitor);
  OnSignaling([&] { manager_->DestroySoundChannel(sound); });
}

// The channel hooks: each start makes one monitor reporting on the caller's
// thread through the channel's signal, a second start replaces it, each stop
// removes it, and the destructors stop what is left: nothing of a monitor
// stays queued anywhere, so no report can follow.
TEST_F(MonitorTest, ChannelHooksStartAndStopAndTheDestructorsStopTheRest) {
  MakeManager(std::make_unique<cricket::FakeMediaEngine>(&events_, &worker_));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  cricket::VideoChannel* video = manager_->CreateVideoChannel(&session_, "video", true, sound);
  ASSERT_TRUE(sound && video);

  ChannelReports reports(&signaling_, sound, video);
  ConnectionReports& connections = reports.connections;
  AudioReports& audio = reports.audio;

  OnSignaling([&] {
    sound->StartConnectionMonitor(100);
    sound->StartMediaMonitor(100);
    sound->StartMediaMonitor(100);  // replaces the first
    sound->StartAudioMonitor(100);
    video->StartMediaMonitor(100);
    video->StartConnectionMonitor(100);
  });
  EXPECT_EQ(WorkerPending(), 5u);
  for (auto* r : {&reports.media, &reports.video_media}) ASSERT_TRUE(r->Wait(2));
  for (auto* r : {&connections, &reports.video_connections}) ASSERT_TRUE(r->Wait(2));
  ASSERT_TRUE(audio.Wait(2));
  EXPECT_TRUE(connections.got()[0].empty());  // a fake transport channel tells nothing
  EXPECT_EQ(reports.media.got()[0].words[8], -1);
  EXPECT_EQ(reports.wrong_thread(), 0);

  OnSignaling([&] {
    sound->StopAudioMonitor();
    sound->StopAudioMonitor();  // nothing left to stop
    sound->StopConnectionMonitor();
  });
  EXPECT_EQ(WorkerPending(), 3u);
  size_t audio_count = 0;
  size_t connection_count = 0;
  OnSignaling([&] {
    audio_count = audio.size();
    connection_count = connections.size();
  });

  // The sound channel's media monitor and the video channel's two go with
  // their channels.
  OnSignaling([&] {
    manager_->DestroyVideoChannel(video);
    manager_->DestroySoundChannel(sound);
  });
  EXPECT_EQ(WorkerPending(), 0u);
  OnSignaling([&] { EXPECT_EQ(signaling_.size(), 0u); });
  EXPECT_EQ(audio.size(), audio_count);
  EXPECT_EQ(connections.size(), connection_count);
}

// A slot of a report may destroy the channel that raised it: the monitor
// goes while its report is being raised, and nothing touches it afterwards.
TEST_F(MonitorTest, AReportsSlotMayDestroyTheChannel) {
  MakeManager(std::make_unique<cricket::FakeMediaEngine>(&events_, &worker_));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  AudioReports audio(&signaling_);
  audio.on_report = [&](const cricket::AudioInfo&) {
    if (sound) manager_->DestroySoundChannel(std::exchange(sound, nullptr));
  };
  sound->SignalAudioMonitor.connect(&audio, &AudioReports::On<cricket::SoundChannel>);
  OnSignaling([&] {
    sound->StartMediaMonitor(100);
    sound->StartAudioMonitor(100);
  });
  ASSERT_TRUE(audio.Wait(1));
  EXPECT_EQ(WorkerPending(), 0u);
  OnSignaling([&] { EXPECT_EQ(signaling_.size(), 0u); });
  EXPECT_EQ(audio.size(), 1u);
}

// A thread without a message loop cannot take reports: nothing starts.
TEST_F(MonitorTest, NoMonitorForACallerWithoutAMessageLoop) {
  MakeManager(std::make_unique<cricket::FakeMediaEngine>(&events_, &worker_));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  sound->StartAudioMonitor(100);
  sound->StartConnectionMonitor(100);
  EXPECT_EQ(WorkerPending(), 0u);
  OnSignaling([&] { manager_->DestroySoundChannel(sound); });
}

// netbridge's own media channels tell nothing: levels 0, no streams, and
// the last statistics word -1 in every report of the sound and the video
// channel.
TEST_F(MonitorTest, CvrChannelsReportLevels0AndStatisticsMinus1) {
  cricket::InitOrtp(false);
  MakeManager(std::make_unique<cricket::CVR_MediaEngine>(true, nullptr));
  cricket::SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  cricket::VideoChannel* video = manager_->CreateVideoChannel(&session_, "video", true, sound);
  ASSERT_TRUE(video);
  ChannelReports reports(&signaling_, sound, video);
  OnSignaling([&] {
    sound->StartAudioMonitor(100);
    sound->StartMediaMonitor(100);
    video->StartMediaMonitor(100);
  });
  for (auto* r : {&reports.media, &reports.video_media}) {
    ASSERT_TRUE(r->Wait(3));
    for (const cricket::MediaInfo& info : r->got()) EXPECT_EQ(info.words[8], -1);
  }
  ASSERT_TRUE(reports.audio.Wait(3));
  for (const cricket::AudioInfo& info : reports.audio.got()) {
    EXPECT_EQ(info.input_level, 0);
    EXPECT_EQ(info.output_level, 0);
    EXPECT_TRUE(info.active_streams.empty());
  }
  EXPECT_EQ(reports.wrong_thread(), 0);
  OnSignaling([&] {
    manager_->DestroyVideoChannel(video);
    manager_->DestroySoundChannel(sound);
  });
  EXPECT_EQ(WorkerPending(), 0u);
}

// A BaseSession over a real transport: its channels are libnice's.
class TransportSession : public cricket::BaseSession {
 public:
  TransportSession(cricket::Transport* transport, talk_base::Thread* signaling)
      : transport_(transport), signaling_(signaling) {}
  State state() const override { return STATE_INIT; }
  const cricket::SessionDescription* local_description() const override { return nullptr; }
  const cricket::SessionDescription* remote_description() const override { return nullptr; }
  cricket::TransportChannel* CreateChannel(const std::string& name) override { return transport_->CreateChannel(name); }
  cricket::TransportChannel* GetChannel(const std::string& name) override { return transport_->GetChannel(name); }
  void DestroyChannel(const std::string& name) override { transport_->DestroyChannel(name); }
  talk_base::Thread* signaling_thread() override { return signaling_; }

 private:
  cricket::Transport* transport_;
  talk_base::Thread* signaling_;
};

bool HasCandidate(const std::vector<cricket::Candidate>& sent, const cricket::Candidate& c) {
  for (const cricket::Candidate& s : sent)
    if (s.name == c.name && s.address == c.address && s.port == c.port) return true;
  return false;
}

// The sound channel's connection monitor over a writable libnice channel
// reports the selected pair (the two sides' own candidates on 127.0.0.1,
// no credentials) and the bytes each way; a monitor whose channel is
// destroyed goes on reporting no connection.
TEST(ConnectionMonitorTest, ReportsTheSelectedPairOfARealTransportChannel) {
  p2ptest::Threads threads;
  p2ptest::Pair pair(&threads);
  pair.Open({"rtp"});
  ASSERT_TRUE(pair.WaitWritable());

  cricket::EventLog events;
  TransportSession session(pair.a.get(), &threads.signaling);
  cricket::ChannelManager manager(std::make_unique<cricket::FakeMediaEngine>(&events, &threads.worker),
                                  &threads.worker);
  ASSERT_TRUE(manager.Init());
  cricket::SoundChannel* sound = manager.CreateSoundChannel(&session, "audio", false);
  ASSERT_TRUE(sound);

  ConnectionReports reports(&threads.signaling);
  sound->SignalConnectionMonitor.connect(&reports, &ConnectionReports::On<cricket::SoundChannel>);
  threads.OnSignaling([&] { sound->StartConnectionMonitor(100); });

  const char packet[100] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sound->SendPacket(packet, sizeof packet), 100);
  cricket::TransportChannel* b_rtp = pair.b->GetChannel("rtp");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(b_rtp->SendPacket(packet, 50), 50);

  auto counted = [&] {
    std::vector<std::vector<cricket::ConnectionInfo>> got = reports.got();
    return !got.empty() && got.back().size() == 1 && got.back()[0].sent_total_bytes >= 300 &&
           got.back()[0].recv_total_bytes >= 100;
  };
  ASSERT_TRUE(p2ptest::WaitUntil(counted, 5000));
  const cricket::ConnectionInfo info = reports.got().back()[0];
  EXPECT_TRUE(info.best_connection);
  EXPECT_TRUE(info.writable);
  EXPECT_EQ(info.local_candidate.name, "rtp");
  EXPECT_EQ(info.local_candidate.address, "127.0.0.1");
  EXPECT_EQ(info.remote_candidate.address, "127.0.0.1");
  EXPECT_TRUE(HasCandidate(pair.a_link.sent(), info.local_candidate));
  EXPECT_TRUE(HasCandidate(pair.b_link.sent(), info.remote_candidate));
  EXPECT_TRUE(info.local_candidate.password.empty());
  EXPECT_TRUE(info.remote_candidate.username.empty());
  EXPECT_EQ(info.sent_total_bytes, 300u);
  EXPECT_EQ(info.recv_total_bytes, 100u);
  EXPECT_EQ(reports.wrong_thread, 0);
  threads.OnSignaling([&] { manager.DestroySoundChannel(sound); });

  // A monitor of its own on the other side, whose channel then goes.
  ConnectionReports b_reports(&threads.signaling);
  auto monitor = std::make_unique<cricket::SocketMonitor>(b_rtp, &threads.worker, &threads.signaling);
  monitor->SignalUpdate.connect(&b_reports, &ConnectionReports::On<cricket::SocketMonitor>);
  monitor->Start(100);
  ASSERT_TRUE(b_reports.Wait(1));
  EXPECT_EQ(b_reports.got()[0].size(), 1u);
  threads.OnSignaling([&] { pair.b->DestroyChannel("rtp"); });
  EXPECT_TRUE(p2ptest::WaitUntil([&] { return b_reports.got().back().empty(); }, 5000));
  threads.OnSignaling([&] { InvokeOn(&threads.worker, [&] { monitor.reset(); }); });
  manager.Terminate();
}

}  // namespace
