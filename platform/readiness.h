#pragma once
// How a program we start says that it is ready (it holds the listener we
// handed it, say), by the convention that goes with the hand-over: a
// datagram "READY=1" on the socket its NOTIFY_SOCKET names
// (NotifyListening). The socket is made in the private runtime directory,
// and a datagram counts only when the kernel vouches that it was sent by
// the child's own process: no other program, of this user or another, can
// speak for it.
#include <functional>
#include <string>

#include "platform/child_process.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {

class ReadinessSocket {
 public:
  // A fresh socket in the runtime directory; its file goes with the object.
  static Result<ReadinessSocket> Create();
  ReadinessSocket(ReadinessSocket&& o) noexcept;
  ReadinessSocket& operator=(ReadinessSocket&& o) noexcept;
  ReadinessSocket(const ReadinessSocket&) = delete;
  ReadinessSocket& operator=(const ReadinessSocket&) = delete;
  ~ReadinessSocket();

  // "NOTIFY_SOCKET=<path>", for the child's environment.
  std::string EnvironmentEntry() const;

  enum class Outcome {
    kReady,      // the child said READY=1
    kEnded,      // it ended first: child.Poll() gives its exit code
    kTimedOut,   // nothing from it within the time
    kCancelled,  // `cancelled` said so first
  };
  // Waits until `child` says it is ready, ends, timeout_ms pass, or
  // `cancelled` (when given, asked every few ms) returns true. Datagrams of
  // any other process, and any other text, are dropped.
  Outcome WaitReady(ChildProcess& child, int timeout_ms, const std::function<bool()>& cancelled = nullptr);

 private:
  ReadinessSocket() = default;
  void Remove();

  UniqueFd fd_;
  std::string path_;
};

}  // namespace cv::platform
