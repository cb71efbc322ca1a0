/*
 * Fakes that record what the media tests ask of them, so a test can check it afterwards.
 * FakeSession makes one FakeTransportChannel per name the first time that name is asked for, owns
 * it in a map until DestroyChannel, and lists every name created and destroyed. The test then
 * drives that channel's writability and incoming packets and reads back what was sent.
 * FakeMediaEngine, its sound and video channels and, when given one, FakeDataChannel add short
 * event strings to one shared EventLog, so a single Take() shows the order of calls across all of
 * them. The EventLog must outlive those channels, because their destructors write to it.
 */
#pragma once
// Stand-ins for the media tests: a data channel that records what the
// channel layer asks of it, a transport channel whose writability and
// packets the test drives, and a session that hands those out.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/base_session.h"
#include "netbridge/session/cvr/media_channel.h"

namespace cricket {

// Declared ahead because FakeDataChannel holds an EventLog pointer before the struct is defined.
// The Disconnect body that uses it is at the end of the file.
struct EventLog;

class FakeDataChannel : public ControlMediaChannel {
 public:
  explicit FakeDataChannel(std::string name) : name_(std::move(name)) {}
  // When alive is set, the destructor lowers the counter it points to, so a test can count the
  // channels still alive. The engine test raises the counter in its factory.
  ~FakeDataChannel() override {
    if (alive) --*alive;
  }
  const std::string& name() const { return name_; }

  void OnMessage(talk_base::Message*) override {}
  // Each call overwrites the session, thread and content from the previous call. Only connects
  // keeps a count, so a repeat Connect shows as connects == 2.
  void Connect(BaseSession* session, talk_base::Thread* thread, const std::string& content_name) override {
    connected_session = session;
    connect_thread = thread;
    connect_content = content_name;
    ++connects;
  }
  void Disconnect() override;
  bool Send(std::unique_ptr<char[]>, size_t) override { return true; }
  void OnData(const char*, size_t) override {}
  void SetCallback(CallBack*) override {}
  int PopSendData(std::unique_ptr<char[]>*) override { return 0; }

  // Null means nothing is counted. The same goes for events below, where null means Disconnect
  // logs nothing.
  int* alive = nullptr;
  EventLog* events = nullptr;
  BaseSession* connected_session = nullptr;
  talk_base::Thread* connect_thread = nullptr;
  std::string connect_content;
  int connects = 0;
  int disconnects = 0;

 private:
  std::string name_;
};

class FakeTransportChannel : public TransportChannel {
 public:
  explicit FakeTransportChannel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  bool writable() const override { return writable_; }
  // Copies the bytes under the lock and wakes any WaitSent caller. It always reports the whole
  // length as sent.
  int SendPacket(const char* data, size_t len) override {
    std::lock_guard<std::mutex> lock(lock_);
    sent_.emplace_back(data, data + len);
    sent_cv_.notify_all();
    return static_cast<int>(len);
  }
  // Keeps only the latest option and value. The initial pair {-1, -1} means SetOption was never
  // called.
  int SetOption(int option, int value) override {
    last_option = {option, value};
    return 0;
  }
  int GetError() override { return 0; }

  // Raise the signals as the transport does (the test calls these on the worker).
  void SetWritable(bool writable) {
    // The flag is stored before the signal so that slots calling writable() already see the new
    // state.
    writable_ = writable;
    SignalWritableState(this);
  }
  void Receive(const std::vector<uint8_t>& packet) {
    SignalReadPacket(this, reinterpret_cast<const char*>(packet.data()), packet.size());
  }
  // Returns a copy made under the lock, so the caller can read it while another thread keeps
  // sending.
  std::vector<std::vector<uint8_t>> sent() {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }
  // What was sent once `count` packets are there, or after 5 s.
  std::vector<std::vector<uint8_t>> WaitSent(size_t count) {
    std::unique_lock<std::mutex> lock(lock_);
    // Returns whatever has arrived when the wait ends. For example, WaitSent(3) with only two
    // packets after 5 s returns those two, so the caller must check the size.
    sent_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
    return sent_;
  }

  std::pair<int, int> last_option{-1, -1};

 private:
  std::string name_;
  bool writable_ = false;
  std::mutex lock_;
  std::condition_variable sent_cv_;
  std::vector<std::vector<uint8_t>> sent_;
};

class FakeSession : public BaseSession {
 public:
  explicit FakeSession(talk_base::Thread* signaling = nullptr) : signaling_(signaling) {}

  State state() const override { return state_; }
  const SessionDescription* local_description() const override { return local_.get(); }
  const SessionDescription* remote_description() const override { return remote_.get(); }
  // Every call adds the name to created_, duplicates included, but an existing channel is reused.
  // Asking twice for "rtp" gives the same pointer and lists "rtp" twice. The pointer stays valid
  // until DestroyChannel erases the map entry that owns it.
  TransportChannel* CreateChannel(const std::string& name) override {
    std::lock_guard<std::mutex> lock(lock_);
    created_.push_back(name);
    auto& slot = channels_[name];
    if (!slot) slot = std::make_unique<FakeTransportChannel>(name);
    return slot.get();
  }
  // Unlike CreateChannel, this never creates a channel and answers null for an unknown name.
  TransportChannel* GetChannel(const std::string& name) override { return channel(name); }
  // The name is recorded even when no such channel exists. Erasing the entry frees the channel, so
  // pointers handed out earlier must not be used after this.
  void DestroyChannel(const std::string& name) override {
    std::lock_guard<std::mutex> lock(lock_);
    destroyed_.push_back(name);
    channels_.erase(name);
  }
  talk_base::Thread* signaling_thread() override { return signaling_; }

  // The state is stored before the signal, so slots that call state() see the new value.
  void SetState(State state) {
    state_ = state;
    SignalState(this, state);
  }
  void set_local(std::unique_ptr<SessionDescription> d) { local_ = std::move(d); }
  void set_remote(std::unique_ptr<SessionDescription> d) { remote_ = std::move(d); }
  // Returns the concrete fake type, so tests can call SetWritable and Receive on it.
  FakeTransportChannel* channel(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = channels_.find(name);
    return it == channels_.end() ? nullptr : it->second.get();
  }
  std::vector<std::string> created() {
    std::lock_guard<std::mutex> lock(lock_);
    return created_;
  }
  std::vector<std::string> destroyed() {
    std::lock_guard<std::mutex> lock(lock_);
    return destroyed_;
  }

 private:
  talk_base::Thread* signaling_;
  State state_ = STATE_INIT;
  std::unique_ptr<SessionDescription> local_;
  std::unique_ptr<SessionDescription> remote_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<FakeTransportChannel>> channels_;
  std::vector<std::string> created_;
  std::vector<std::string> destroyed_;
};

}  // namespace cricket

#include <cstdio>
#include <thread>

#include "netbridge/base/logging.h"
#include "netbridge/session/cvr/media_engine.h"

namespace cricket {

// The layer's log lines while it lives.
class LogCapture {
 public:
  // Sends log lines at LS_INFO and above into a temporary file. The destructor detaches the stream
  // before closing the file.
  LogCapture() : file_(tmpfile()) { talk_base::LogMessage::LogToStream(file_, talk_base::LS_INFO); }
  ~LogCapture() {
    talk_base::LogMessage::LogToStream(nullptr, talk_base::LS_NONE);
    fclose(file_);
  }
  std::string text() {
    fflush(file_);
    std::string out;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    // C requires a positioning call between reading and writing an update stream. Seeking to the
    // end also makes later log lines land after the earlier ones.
    fseek(file_, 0, SEEK_END);
    return out;
  }
  // Lines containing any of `needles`, in order.
  std::vector<std::string> Matching(const std::vector<std::string>& needles) {
    // A line is kept when any needle appears in it. The first needle in list order wins, and the
    // line is cut to start at that needle. For example, needles {"send"} turn "x: send 3" into
    // "send 3". A last line without a newline is still checked.
    std::vector<std::string> out;
    std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(pos, end - pos);
      for (const std::string& n : needles) {
        if (line.find(n) != std::string::npos) {
          out.push_back(line.substr(line.find(n)));
          break;
        }
      }
      pos = end + 1;
    }
    return out;
  }

 private:
  FILE* file_;
};

// What the fakes saw, in order, shared by a test's fakes.
struct EventLog {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(e);
  }
  // Hands back all events and leaves the log empty under the same lock, so each event is returned
  // once.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(lock);
    return std::exchange(events, {});
  }
};

// Each call it logs becomes a short string such as "add 7" or "playout 1". SetRtcpCName succeeds
// only for "ok", SetMaxSendBandwidth only for a positive rate, and ReadRtp always answers -1.
class FakeSoundMediaChannel : public SoundMediaChannel {
 public:
  FakeSoundMediaChannel(EventLog* log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  ~FakeSoundMediaChannel() override { log_->Add("delete " + tag_); }
  void OnPacketReceived(const void*, size_t len) override { log_->Add("rtp " + std::to_string(len)); }
  void OnRtcpReceived(const void*, size_t len) override { log_->Add("rtcp " + std::to_string(len)); }
  void SetSendSsrc(uint32_t ssrc) override { log_->Add("ssrc " + std::to_string(ssrc)); }
  bool SetRtcpCName(const std::string& name) override { return name == "ok"; }
  bool Mute(bool on) override {
    log_->Add(on ? "mute" : "unmute");
    // The call is logged whatever the answer, and the answer comes from mute_answer.
    return mute_answer;
  }
  bool SetMaxSendBandwidth(int bps) override { return bps > 0; }
  bool SetOptions(int) override { return true; }
  void SetDataCallback(CallBack*) override {}
  bool SetPlayout(bool playout) override {
    log_->Add(std::string("playout ") + (playout ? "1" : "0"));
    return true;
  }
  bool SetSend(int flags) override {
    log_->Add("send " + std::to_string(flags));
    return true;
  }
  bool AddStream(uint32_t ssrc) override {
    log_->Add("add " + std::to_string(ssrc));
    return true;
  }
  bool RemoveStream(uint32_t ssrc) override {
    log_->Add("remove " + std::to_string(ssrc));
    return true;
  }
  bool GetActiveStreams(std::vector<AudioInfo::StreamLevel>*) override { return true; }
  int GetOutputLevel() override { return 0; }
  bool GetStats(MediaInfo*) override { return true; }
  void SetStateCallback(CallBack*) override {}
  int ReadRtp(uint8_t*, int) override { return -1; }
  void SendRtp(const uint8_t*, int, bool) override {}

  bool mute_answer = true;

 private:
  EventLog* log_;
  std::string tag_;
};

class FakeVideoMediaChannel : public CVR_VideoChannel {
 public:
  // The log shows whether the engine paired this channel with a sound channel. SetSend then always
  // refuses.
  FakeVideoMediaChannel(EventLog* log, SoundMediaChannel* paired) : log_(log) {
    log_->Add(paired ? "video paired" : "video unpaired");
  }
  ~FakeVideoMediaChannel() override { log_->Add("delete video"); }
  bool SetRender(bool render) override {
    log_->Add(std::string("render ") + (render ? "1" : "0"));
    return true;
  }
  bool SetSend(bool send) override {
    log_->Add(std::string("vsend ") + (send ? "1" : "0"));
    return false;
  }

 private:
  EventLog* log_;
};

// The null engine that makes recording channels and tells what it is asked.
class FakeMediaEngine : public NullMediaEngine {
 public:
  FakeMediaEngine(EventLog* log, talk_base::Thread* worker) : log_(log), worker_(worker) {}
  bool Init() override {
    log_->Add("init");
    return init_answer;
  }
  void Terminate() override { log_->Add("terminate"); }
  // The attempt is logged before make_channels is checked, so a refused creation still shows. Tags
  // count up only for channels actually made: sound1, sound2 and so on.
  std::unique_ptr<SoundMediaChannel> CreateChannel() override {
    log_->Add(std::string("create sound") + (worker_->IsCurrent() ? " on worker" : ""));
    if (!make_channels) return nullptr;
    return std::make_unique<FakeSoundMediaChannel>(log_, "sound" + std::to_string(++sounds_));
  }
  // Unlike sound channels, video creation adds nothing to the log here. The channel's own
  // constructor logs whether it was paired.
  std::unique_ptr<VideoMediaChannel> CreateVideoChannel(SoundMediaChannel* voice) override {
    if (!make_channels) return nullptr;
    return std::make_unique<FakeVideoMediaChannel>(log_, voice);
  }
  bool SetLocalRenderer(VideoRenderer* renderer) override {
    log_->Add(std::string("renderer") + (renderer ? " set" : " none"));
    return true;
  }

  bool init_answer = true;
  bool make_channels = true;

 private:
  EventLog* log_;
  talk_base::Thread* worker_;
  int sounds_ = 0;
};

}  // namespace cricket

namespace cricket {
// Defined here because adding to the log needs EventLog complete. It counts every call and logs
// only when an EventLog is attached.
inline void FakeDataChannel::Disconnect() {
  ++disconnects;
  if (events) events->Add("disconnect " + name_);
}
}  // namespace cricket
