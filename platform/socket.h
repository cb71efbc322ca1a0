#pragma once
// TCP helpers over BSD sockets: every send uses MSG_NOSIGNAL, listeners set
// SO_REUSEADDR, a receive time-out is reported as kWsaTimedOut, and
// Shutdown() wakes a thread blocked in accept or recv.
#include <netinet/in.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {

// Winsock error numbers that the programs log and compare.
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnRefused = 10061;
inline constexpr int kWsaConnReset = 10054;
// errno -> the Winsock number the programs log (ETIMEDOUT/EAGAIN -> 10060 ...);
// other values pass through unchanged.
int ToWsaError(int err);

// Process-wide: SIGPIPE ignored. Every program calls this first thing.
void IgnoreSigpipe();

class Socket {
 public:
  Socket() = default;
  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}

  // Listens on addr:port (addr "0.0.0.0" for all interfaces), backlog given.
  static Result<Socket> Listen(const std::string& addr, uint16_t port, int backlog = 5);
  // Connects to host:port (numeric IPv4 or "localhost"); timeout_ms < 0 blocks.
  static Result<Socket> Connect(const std::string& host, uint16_t port, int timeout_ms = -1);

  // Accepts one connection; peer address filled when non-null.
  // ECANCELED once Shutdown() was called.
  Result<Socket> Accept(sockaddr_in* peer = nullptr);
  // Waits until a connection is pending (true), the time-out elapsed (false).
  Result<bool> WaitReadable(int timeout_ms);

  // One recv/send call: bytes moved, 0 on orderly close (recv).
  Result<size_t> RecvSome(void* buf, size_t len);
  Result<size_t> SendSome(const void* buf, size_t len);
  // Exactly len bytes or an error; a close before the end gives ECONNRESET.
  Status RecvAll(void* buf, size_t len);
  Status SendAll(const void* buf, size_t len);
  // The parts in order, handed to the kernel together (sendmsg), so that a
  // header and what follows it leave in the same segments: two sends would
  // let Nagle hold the second until the peer acknowledges the first.
  Status SendAllGather(std::initializer_list<iovec> parts);

  // SO_RCVTIMEO / SO_SNDTIMEO in ms (0: none). A timed-out read then fails
  // with ETIMEDOUT (see ToWsaError).
  Status SetRecvTimeout(int ms);
  Status SetSendTimeout(int ms);
  Status SetNoDelay(bool on);

  // shutdown(SHUT_RDWR): wakes blocked calls in other threads; fd stays owned.
  void Shutdown();
  void Close() { fd_.reset(); }

  Result<sockaddr_in> LocalAddress() const;
  Result<sockaddr_in> PeerAddress() const;
  uint16_t LocalPort() const;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace cv::platform
