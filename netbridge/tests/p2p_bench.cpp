// Pseudo-TCP over two libnice transports on loopback beside a plain TCP
// socket on loopback: throughput (MB/s) and the round trip of a small
// message. Run inside a private network namespace (tools' netns-run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "netbridge/tests/p2p_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
// 32 << 20 is 33554432 bytes (32 MiB) sent one way; the round trips are 300 messages of 16 bytes
// each.
constexpr size_t kBulk = 32u << 20;
constexpr int kPings = 300;
constexpr size_t kPing = 16;

// Elapsed time since the given point, in seconds as a double.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One end on its stream thread: writes what it is given, counts what it
// reads, echoes when asked.
class End : public sigslot::has_slots {
 public:
  explicit End(bool echo) : echo_(echo) {}
  void set_echo(bool on) { echo_ = on; }
  // Remembers the stream from its events; open or write events flush pending output, and a read
  // event does a single Read of up to 256 KiB.
  void OnEvent(talk_base::StreamInterface* s, int events, int) {
    stream_ = s;
    if (events & (talk_base::SE_OPEN | talk_base::SE_WRITE)) Flush();
    if (events & talk_base::SE_READ) {
      // thread_local gives each stream thread its own buffer, and static keeps 256 KiB off the
      // stack.
      static thread_local char buf[262144];
      size_t n = 0;
      if (s->Read(buf, sizeof buf, &n, nullptr) != talk_base::SR_SUCCESS) return;
      // Echoed bytes are queued before they are counted, so a peer waiting on its count already
      // has the reply on its way.
      if (echo_) Queue(std::string(buf, n));
      std::lock_guard<std::mutex> lock(lock_);
      received_ += n;
      cv_.notify_all();
    }
  }
  // out_ and sent_ are not locked, so this must run on the stream thread; the benchmark reaches it
  // through InvokeOn.
  void Queue(std::string bytes) {  // stream thread
    out_ += bytes;
    Flush();
  }
  bool open() {
    std::lock_guard<std::mutex> lock(lock_);
    return open_;
  }
  bool WaitReceived(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return received_ >= n; });
  }
  size_t received() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }

 private:
  // Writes until Write stops succeeding, leaving sent_ where it stopped so the next SE_WRITE
  // resumes there; out_ is emptied only when all of it is gone, and open_ turns true on the first
  // flush after a stream is known.
  void Flush() {
    if (!stream_) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      open_ = true;
    }
    while (sent_ < out_.size()) {
      size_t n = 0;
      if (stream_->Write(out_.data() + sent_, out_.size() - sent_, &n, nullptr) != talk_base::SR_SUCCESS) return;
      sent_ += n;
    }
    out_.clear();
    sent_ = 0;
  }
  // Atomic because set_echo is called from the main thread while OnEvent reads the flag on the
  // stream thread.
  std::atomic<bool> echo_;
  talk_base::StreamInterface* stream_ = nullptr;
  std::string out_;
  size_t sent_ = 0;
  std::mutex lock_;
  std::condition_variable cv_;
  size_t received_ = 0;
  bool open_ = false;
};

// Each end has its own stream thread (ta, tb); a only sends and counts, while b starts as the
// echoing side.
void PseudoTcp() {
  p2ptest::Threads threads;
  talk_base::Thread ta, tb;
  ta.Start();
  tb.Start();
  End a(false), b(true);
  {
    p2ptest::Pair pair(&threads);
    threads.OnSignaling([&] {
      // Not deleted here; after pair.Destroy the function waits up to 5 s for the channel count to
      // reach zero.
      auto* ca = new cricket::PseudoTcpChannel(&ta, pair.a.get());
      auto* cb = new cricket::PseudoTcpChannel(&tb, pair.b.get());
      ca->GetStream()->SignalEvent.connect(&a, &End::OnEvent);
      cb->GetStream()->SignalEvent.connect(&b, &End::OnEvent);
      ca->Connect("control");
      cb->Connect("control");
      pair.a->ConnectChannels();
      pair.b->ConnectChannels();
    });
    if (!p2ptest::WaitUntil([&] { return a.open() && b.open(); }, 15000)) {
      std::printf("pseudo-TCP: no connection\n");
      return;
    }
    // Round trips first, on an idle connection.
    auto t0 = Clock::now();
    // Each ping waits for its own echo, for example 48 bytes after the third, so pings never
    // overlap and the mean is one full round trip.
    for (int i = 0; i < kPings; ++i) {
      cricket::InvokeOn(&ta, [&] { a.Queue(std::string(kPing, 'p')); });
      a.WaitReceived((i + 1) * kPing);
    }
    const double rtt_us = Seconds(t0) / kPings * 1e6;
    // Bulk one way.
    b.set_echo(false);
    // before holds the ping bytes b already got (300 × 16 = 4800), so the wait below targets
    // before + kBulk.
    const size_t before = b.received();
    t0 = Clock::now();
    const std::string chunk(1 << 20, 'x');
    // 32 chunks of 1 MiB, each queued on ta's stream thread.
    for (size_t sent = 0; sent < kBulk; sent += chunk.size()) cricket::InvokeOn(&ta, [&] { a.Queue(chunk); });
    b.WaitReceived(before + kBulk);
    // Decimal megabytes: 33554432 bytes in 2 s gives about 16.8 MB/s.
    const double mbps = kBulk / Seconds(t0) / 1e6;
    std::printf("pseudo-TCP data channel (libnice, loopback): %8.1f MB/s   round trip %7.1f us\n", mbps, rtt_us);
    pair.Destroy();
  }
  p2ptest::WaitUntil([] { return cricket::PseudoTcpChannel::instances() == 0; }, 5000);
}

void PlainTcp() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  // addr was zeroed, so bind took port 0 and the kernel chose one; getsockname reads it back for
  // connect.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int server = accept(listener, nullptr, nullptr);
  // TCP_NODELAY on both sockets so that 16-byte pings are not held back by Nagle's algorithm.
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Reads and discards exactly n bytes, returning early on end of stream or error.
  auto read_all = [](int fd, size_t n) {
    static thread_local char buf[262144];
    while (n > 0) {
      const ssize_t got = read(fd, buf, std::min(n, sizeof buf));
      if (got <= 0) return;
      n -= static_cast<size_t>(got);
    }
  };
  std::thread echo([&] {
    char buf[kPing];
    for (int i = 0; i < kPings; ++i) {
      read_all(server, kPing);
      if (write(server, buf, kPing) != ssize_t(kPing)) return;
    }
    read_all(server, kBulk);
  });
  char ping[kPing] = {};
  auto t0 = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    if (write(client, ping, kPing) != ssize_t(kPing)) break;
    read_all(client, kPing);
  }
  const double rtt_us = Seconds(t0) / kPings * 1e6;
  const std::string chunk(1 << 20, 'x');
  t0 = Clock::now();
  for (size_t sent = 0; sent < kBulk;) {
    const ssize_t n = write(client, chunk.data(), chunk.size());
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // The join waits until the echo thread has read all the bulk data, so the time covers delivery
  // and not just writes into the kernel buffer.
  echo.join();
  const double mbps = kBulk / Seconds(t0) / 1e6;
  std::printf("plain TCP socket (kernel, loopback):          %8.1f MB/s   round trip %7.1f us\n", mbps, rtt_us);
  close(client);
  close(server);
  close(listener);
}

}  // namespace

int main() {
  // Prints 32 MiB, 300 round trips of 16 bytes.
  std::printf("%zu MiB one way, %d round trips of %zu bytes\n", kBulk >> 20, kPings, kPing);
  PseudoTcp();
  PlainTcp();
  return 0;
}
