/*
 * Plays deskhost's end of audpump's audio link and log pipe inside tests, then checks what
 * arrived. AudioLinkPeer's one thread accepts a single connection, reads the format message and
 * then header-plus-payload packets, stores each under lock_ and wakes waiters through changed_;
 * the Wait methods block on that condition with a time-out. LogCollector's accept thread starts
 * one reader thread per client, and all readers append to one shared text. DecodeCelt and
 * DominantFrequency turn received packets back into left-channel samples and find the strongest
 * tone in them.
 */
#include "audpump/tests/audio_link_peer.h"

#include <opus/opus_custom.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/logger.h"
#include "tests/support/wait_until.h"

namespace cv::audpump::test {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

AudioLinkPeer::AudioLinkPeer(uint16_t port) {
  // A backlog of one, since only one sender is taken; port 0 lets the system choose, and LocalPort
  // reads the choice back. On failure listener_ stays invalid, so listening() is false and Start
  // does nothing.
  auto listener = platform::Socket::Listen("127.0.0.1", port, 1);
  if (!listener) return;
  listener_ = std::move(*listener);
  port_ = listener_.LocalPort();
}

AudioLinkPeer::~AudioLinkPeer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so Run either sees it before storing link_ or has stored link_ before
    // this Shutdown wakes its blocked read.
    stopping_ = true;
    if (link_.valid()) link_.Shutdown();  // wakes the reader
  }
  listener_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

void AudioLinkPeer::Start() {
  // One reader thread at most: a second Start does nothing.
  if (listener_.valid() && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void AudioLinkPeer::Run() {
  // Bounded: a sender that never comes leaves the test to its time-outs.
  for (;;) {
    // Polls in 200 ms steps so stopping_ is checked between them; a wait error ends the thread
    // without setting closed_.
    auto ready = listener_.WaitReadable(200);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
    }
    if (!ready) return;
    if (*ready) break;
  }
  auto accepted = listener_.Accept();
  if (!accepted) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    link_ = std::move(*accepted);
  }
  uint8_t head[8];
  // A sender gone before a whole format message leaves format_ empty with closed_ set, so
  // WaitFormat returns nullopt at once.
  if (!link_.RecvAll(head, AudioFormatMessage::kSize).ok()) {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    format_ = AudioFormatMessage::Decode(head);
    changed_.notify_all();
  }
  for (;;) {
    Packet packet;
    if (!link_.RecvAll(head, AudioPacket::kHeaderSize).ok()) break;
    const auto header = AudioPacket::Decode(head);
    // Decode gives no header for a length above the maximum; reading stops and the peer then
    // reports closed.
    if (!header) {
      std::lock_guard<std::mutex> hold(lock_);
      error_ = "packet length above the maximum";
      break;
    }
    packet.length = header->length;
    packet.stamp = header->timestamp;
    packet.payload.resize(header->length);
    // A zero-length packet has no payload to read: it counts in packets_ but not in
    // audio_packets_.
    if (header->length > 0 && !link_.RecvAll(packet.payload.data(), header->length).ok()) break;
    packet.arrival_ms = NowMs();
    std::lock_guard<std::mutex> hold(lock_);
    if (packet.length > 0) ++audio_packets_;
    packets_.push_back(std::move(packet));
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  changed_.notify_all();
}

template <class Pred>
bool AudioLinkPeer::WaitUntil(int timeout_ms, Pred pred) {
  return cv::test::WaitUntil(lock_, changed_, pred, timeout_ms);
}

std::optional<AudioFormatMessage> AudioLinkPeer::WaitFormat(int timeout_ms) {
  // Also wakes on close, so a sender that hung up early does not make the test wait out the
  // time-out.
  WaitUntil(timeout_ms, [this] { return format_.has_value() || closed_; });
  std::lock_guard<std::mutex> hold(lock_);
  return format_;
}

bool AudioLinkPeer::WaitPackets(size_t count, int timeout_ms) {
  return WaitUntil(timeout_ms, [&] { return packets_.size() >= count; });
}

bool AudioLinkPeer::WaitAudioPackets(size_t count, int timeout_ms) {
  return WaitUntil(timeout_ms, [&] { return audio_packets_ >= count; });
}

std::vector<AudioLinkPeer::Packet> AudioLinkPeer::Packets() {
  std::lock_guard<std::mutex> hold(lock_);
  return packets_;
}

size_t AudioLinkPeer::PacketCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return packets_.size();
}

bool AudioLinkPeer::Closed() {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_;
}

std::string AudioLinkPeer::ProtocolError() {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

LogCollector::LogCollector() {
  auto server = platform::MessagePipeServer::Listen(kLogPipeName);
  if (server) server_ = std::move(*server);
}

LogCollector::~LogCollector() {
  stopping_ = true;
  server_.Shutdown();
  // The accept thread is joined first so readers_ no longer grows while it is iterated.
  if (thread_.joinable()) thread_.join();
  for (auto& reader : readers_) reader.join();
}

void LogCollector::Start() {
  if (!listening() || thread_.joinable()) return;
  thread_ = std::thread([this] {
    for (;;) {
      auto client = server_.Accept();
      if (!client) return;  // shut down
      // Shared so the pipe outlives this loop iteration for as long as its reader thread runs.
      auto pipe = std::make_shared<platform::MessagePipe>(std::move(*client));
      readers_.emplace_back([this, pipe] {
        char record[2048];
        for (;;) {
          auto n = pipe->Receive(record, sizeof record, 200);
          if (!n) {
            // Only a time-out re-checks stopping_; any other error or a zero-byte read ends this
            // reader.
            if (n.error() == ETIMEDOUT && !stopping_) continue;
            return;
          }
          if (*n == 0) return;
          std::lock_guard<std::mutex> hold(lock_);
          // Stops at the first NUL within the received bytes.
          text_.append(record, strnlen(record, *n));
          changed_.notify_all();
        }
      });
    }
  });
}

bool LogCollector::WaitFor(const std::string& text, int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // Searches all text collected so far, so a match spanning two records counts.
  return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return text_.find(text) != std::string::npos; });
}

bool LogCollector::Contains(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  return text_.find(text) != std::string::npos;
}

std::string LogCollector::All() {
  std::lock_guard<std::mutex> hold(lock_);
  return text_;
}

std::vector<float> DecodeCelt(const std::vector<AudioLinkPeer::Packet>& packets, uint32_t rate, int* errors) {
  std::vector<float> left;
  int error = 0;
  if (errors) *errors = 0;
  // A rate the mode refuses returns an empty vector with errors left at 0.
  OpusCustomMode* mode = opus_custom_mode_create(static_cast<int>(rate), 480, &error);
  if (!mode) return left;
  OpusCustomDecoder* decoder = opus_custom_decoder_create(mode, 2, &error);
  if (decoder) {
    std::vector<float> frame(480 * 2);
    for (const auto& p : packets) {
      int n = 480;
      if (p.length > 0) {
        n = opus_custom_decode_float(decoder, p.payload.data(), static_cast<int>(p.length), frame.data(), 480);
        if (n < 0) {
          n = 0;
          if (errors) ++*errors;
        }
      } else {
        std::fill(frame.begin(), frame.end(), 0.0f);
      }
      // Even indices are the left channel: 100 packets of 480 frames give 48,000 samples.
      for (int i = 0; i < n; ++i) left.push_back(frame[static_cast<size_t>(2 * i)]);
    }
    opus_custom_decoder_destroy(decoder);
  }
  opus_custom_mode_destroy(mode);
  return left;
}

double DominantFrequency(const std::vector<float>& samples, uint32_t rate, double low, double high, double step) {
  double best = 0;
  double best_power = -1;
  // The defaults test 1,951 frequencies (100, 102, … 4000); the strict comparison keeps the lowest
  // of equal powers, and empty samples give power 0 everywhere, returning low.
  for (double f = low; f <= high; f += step) {
    // Goertzel.
    const double w = 2.0 * M_PI * f / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

}  // namespace cv::audpump::test
