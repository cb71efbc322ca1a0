#pragma once
// Test tools for audpump: deskhost's side of the audio link, a log server
// that keeps the records it receives, and a CELT decoder with a frequency
// estimate for checking what arrived.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_media.h"
#include "platform/message_pipe.h"
#include "platform/socket.h"

namespace cv::audpump::test {

long long NowMs();

// Listens on 127.0.0.1 (a free port unless one is given) at construction;
// Start() begins taking one connection and reading the format message and
// then packets on a thread (so a test may fork between the two).
class AudioLinkPeer {
 public:
  struct Packet {
    uint32_t length = 0;
    uint32_t stamp = 0;
    std::vector<uint8_t> payload;
    long long arrival_ms = 0;
  };

  explicit AudioLinkPeer(uint16_t port = 0);
  ~AudioLinkPeer();
  bool listening() const { return listener_.valid(); }
  uint16_t port() const { return port_; }
  void Start();

  // The format message, once it arrived within timeout_ms.
  std::optional<AudioFormatMessage> WaitFormat(int timeout_ms);
  // Waits until `count` packets (in all) arrived; false on time-out.
  bool WaitPackets(size_t count, int timeout_ms);
  // Waits until `count` packets with a payload arrived.
  bool WaitAudioPackets(size_t count, int timeout_ms);
  std::vector<Packet> Packets();
  size_t PacketCount();
  // The sender closed the connection (or it failed).
  bool Closed();
  // A packet that breaks the format (a length above the maximum).
  std::string ProtocolError();

 private:
  void Run();
  template <class Pred>
  bool WaitUntil(int timeout_ms, Pred pred);

  platform::Socket listener_;
  platform::Socket link_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<AudioFormatMessage> format_;
  std::vector<Packet> packets_;
  size_t audio_packets_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  std::string error_;
};

// deskhost's log server for a test: listens on the log pipe of the test's
// runtime directory at construction, takes records after Start().
class LogCollector {
 public:
  LogCollector();
  ~LogCollector();
  bool listening() const { return server_.fd() >= 0; }
  void Start();
  // Waits until a record containing `text` arrived.
  bool WaitFor(const std::string& text, int timeout_ms);
  bool Contains(const std::string& text);
  std::string All();

 private:
  platform::MessagePipeServer server_;
  std::thread thread_;
  std::vector<std::thread> readers_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;
};

// Left-channel samples of the stream's packets decoded with the CELT
// (custom-mode) decoder at `rate`, 480 frames each; an empty packet is 480
// frames of silence. A packet the decoder refuses adds nothing and counts
// in `errors` (when given).
std::vector<float> DecodeCelt(const std::vector<AudioLinkPeer::Packet>& packets, uint32_t rate, int* errors = nullptr);
// The frequency in [low, high] (step `step` Hz) with the most energy in `samples`.
double DominantFrequency(const std::vector<float>& samples, uint32_t rate, double low = 100, double high = 4000,
                         double step = 2);

}  // namespace cv::audpump::test
