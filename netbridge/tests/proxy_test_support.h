#pragma once
// The peer's side of the Proxy as the tests see it: everything the Proxy hands
// to the call client, the data channels and the sound channel, recorded.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "common/wire_netbridge.h"
#include "netbridge/bridge/proxy.h"
#include "tests/support/wait_until.h"

namespace cv::netbridge::test {

class RecordingPeer : public ProxyPeer {
 public:
  bool SendControlData(std::vector<uint8_t> data) override {
    {
      // A held send waits (30 s at most) until the test lets it go, as a
      // call client that is slow to take the bytes would.
      std::unique_lock<std::mutex> lock(lock_);
      ++control_sends_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_control_; });
    }
    return Record([&] { control_.push_back(std::move(data)); });
  }
  VideoResult SendVideoFrame(std::vector<uint8_t> frame) override {
    if (!call_client_) return VideoResult::kNoCallClient;
    Record([&] { frames_.push_back(std::move(frame)); });
    return VideoResult::kSent;
  }
  void SendAudioPacket(const uint8_t* data, size_t length) override {
    Record([&] { audio_.emplace_back(data, data + length); });
  }
  void Hangup() override {
    Record([&] { ++hangups_; });
  }

  // Waits until pred (called under the lock) holds; false on time-out.
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
    return cv::test::WaitUntil(lock_, changed_, pred, timeout_ms);
  }
  // The n-th LinkReport on the "control" content, waited for.
  std::optional<LinkReport> Report(size_t n, int timeout_ms = 10000) {
    if (!WaitFor([&] { return control_.size() > n; }, timeout_ms)) return std::nullopt;
    std::lock_guard<std::mutex> lock(lock_);
    return LinkReport::Decode(control_[n]);
  }
  // The n-th frame (RVideoFrameHeader and its bytes), waited for.
  std::optional<std::vector<uint8_t>> Frame(size_t n, int timeout_ms = 15000) {
    if (!WaitFor([&] { return frames_.size() > n; }, timeout_ms)) return std::nullopt;
    std::lock_guard<std::mutex> lock(lock_);
    return frames_[n];
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_.size();
  }
  size_t control_count() {
    std::lock_guard<std::mutex> lock(lock_);
    return control_.size();
  }
  std::vector<std::vector<uint8_t>> audio() {
    std::lock_guard<std::mutex> lock(lock_);
    return audio_;
  }
  int hangups() {
    std::lock_guard<std::mutex> lock(lock_);
    return hangups_;
  }
  bool WaitAudio(size_t n, int timeout_ms) {
    return WaitFor([&] { return audio_.size() >= n; }, timeout_ms);
  }
  bool WaitHangups(int n, int timeout_ms) {
    return WaitFor([&] { return hangups_ >= n; }, timeout_ms);
  }
  void SetCallClient(bool present) { call_client_ = present; }
  void HoldControlData(bool hold) {
    Record([&] { hold_control_ = hold; });
  }
  // Sends begun, held or not.
  bool WaitControlSends(int n, int timeout_ms) {
    return WaitFor([&] { return control_sends_ >= n; }, timeout_ms);
  }

 private:
  bool Record(const std::function<void()>& fn) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      fn();
    }
    changed_.notify_all();
    return true;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> control_, frames_, audio_;
  int hangups_ = 0;
  int control_sends_ = 0;
  bool hold_control_ = false;
  std::atomic<bool> call_client_{true};
};

// The 12 bytes of one ControlMessage.
inline std::vector<uint8_t> ControlRecord(uint32_t type, uint32_t wparam, uint32_t lparam = 0) {
  const auto b = ControlMessage{type, wparam, lparam}.Encode();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Polls a condition the peer is not told about (the Proxy's own state).
using cv::test::WaitUntil;

inline void Deliver(Proxy& proxy, const std::vector<uint8_t>& bytes) {
  proxy.OnControlData(0, bytes.data(), bytes.size());
}

}  // namespace cv::netbridge::test
