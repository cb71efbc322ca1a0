#pragma once
// Two real libnice transports in one process, joined without XMPP: each
// side's local candidates go straight to the other side (optionally late,
// to provoke the early-check race). One signalling and one worker thread
// serve both sides, as in netbridge.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/port_allocator.h"
#include "netbridge/p2p/transport.h"
#include "tests/support/wait_until.h"

namespace p2ptest {

using cv::test::WaitUntil;

class Side;

// Forwards one side's candidates to the other on the signalling thread.
class Link : public sigslot::has_slots, public cricket::ClosureHandler {
 public:
  Link(talk_base::Thread* signaling, int delay_ms) : signaling_(signaling), delay_ms_(delay_ms) {}
  ~Link() override { signaling_->Clear(this); }
  // Signalling thread: forwards nothing more.
  void Stop() {
    to_ = nullptr;
    signaling_->Clear(this);
  }
  void Join(cricket::Transport* from, cricket::Transport* to) {
    to_ = to;
    from->SignalCandidatesReady.connect(this, &Link::OnCandidates);
  }
  void OnCandidates(cricket::Transport*, const std::vector<cricket::Candidate>& candidates) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      sent_.insert(sent_.end(), candidates.begin(), candidates.end());
    }
    if (!to_) return;
    PostClosure(
        signaling_, [this, candidates] { to_->OnRemoteCandidates(candidates); }, delay_ms_);
  }
  std::vector<cricket::Candidate> sent() {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }
  void OnMessage(talk_base::Message* msg) override { RunClosure(msg); }

 private:
  talk_base::Thread* signaling_;
  int delay_ms_;
  cricket::Transport* to_ = nullptr;
  std::mutex lock_;
  std::vector<cricket::Candidate> sent_;
};

// Collects packets that a channel receives (worker thread).
class Collector : public sigslot::has_slots {
 public:
  void Watch(cricket::TransportChannel* channel) { channel->SignalReadPacket.connect(this, &Collector::OnPacket); }
  void OnPacket(cricket::TransportChannel*, const char* data, size_t len) {
    std::lock_guard<std::mutex> lock(lock_);
    packets_.emplace_back(data, len);
    cv_.notify_all();
  }
  bool WaitCount(size_t n, int timeout_ms = 10000) {
    return WaitUntil(
        lock_, cv_, [&] { return packets_.size() >= n; }, timeout_ms);
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(lock_);
    return packets_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> packets_;
};

class Threads {
 public:
  Threads() {
    signaling.Start();
    worker.Start();
  }
  ~Threads() {
    worker.Stop();
    signaling.Stop();
  }
  // Runs `f` on the signalling thread, where transports live.
  void OnSignaling(const std::function<void()>& f) { cricket::InvokeOn(&signaling, f); }

  talk_base::Thread signaling;
  talk_base::Thread worker;
  cricket::PortAllocator allocator{{"127.0.0.1"}};
};

// Two transports with the same channels, candidates swapped; side B's may
// arrive `b_delay_ms` late.
class Pair {
 public:
  Pair(Threads* threads, int a_delay_ms = 0, int b_delay_ms = 0)
      : threads_(threads), a_link(&threads->signaling, a_delay_ms), b_link(&threads->signaling, b_delay_ms) {
    threads_->OnSignaling([&] {
      a = cricket::CreateP2PTransport(&threads_->signaling, &threads_->worker, &threads_->allocator);
      b = cricket::CreateP2PTransport(&threads_->signaling, &threads_->worker, &threads_->allocator);
      a_link.Join(a.get(), b.get());
      b_link.Join(b.get(), a.get());
    });
  }
  ~Pair() { Destroy(); }
  void Destroy() {
    threads_->OnSignaling([&] {
      a_link.Stop();
      b_link.Stop();
      a.reset();
      b.reset();
    });
  }
  void Open(const std::vector<std::string>& names) {
    threads_->OnSignaling([&] {
      for (const std::string& n : names) {
        a->CreateChannel(n);
        b->CreateChannel(n);
      }
      a->ConnectChannels();
      b->ConnectChannels();
    });
  }
  bool WaitWritable(int timeout_ms = 15000) {
    return WaitUntil([&] { return a->all_channels_writable() && b->all_channels_writable(); }, timeout_ms);
  }

  Threads* threads_;
  Link a_link, b_link;
  std::unique_ptr<cricket::Transport> a, b;
};

}  // namespace p2ptest
