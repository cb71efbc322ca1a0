#pragma once
// Whether the user's session shows its lock screen now, as the login manager
// (systemd-logind's LockedHint) knows it. Without a system bus, without
// logind or without a session, the answer is "not locked". One bus
// connection per object: use an object on one thread only.
#include <memory>

namespace cv::platform {

class SessionLock {
 public:
  // Nothing is connected yet; the first question connects.
  static std::unique_ptr<SessionLock> Open();
  virtual ~SessionLock() = default;

  // The caller's session (or, outside one, the user's display session) is
  // locked. Waits at most about a quarter of a second for the answer; a bus
  // that fails is connected again at the next question.
  virtual bool Locked() = 0;
};

}  // namespace cv::platform
