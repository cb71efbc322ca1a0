#pragma once
// Named auto-reset events shared between processes of one user
// (GdiExitEvent, InputExitEvent): a shared page mapped from the file
// "<name>.event" in the runtime directory, so processes with the same
// XDG_RUNTIME_DIR share an event and no other user can reach it.
//  - Set() releases exactly one waiter; with no waiter it stays signalled,
//    saturated at one (two Sets with nobody waiting release one Wait).
//  - Create() makes the event or, when it exists, clears its signal, so no
//    stale signal from an earlier session survives into the next one.
//  - Open() of an event that was never created fails with ENOENT.
#include <memory>
#include <string>

#include "platform/result.h"

namespace cv::platform {

class NamedEvent {
 public:
  enum class WaitResult { kSignalled, kTimeout, kError };

  static Result<NamedEvent> Create(const std::string& name);
  static Result<NamedEvent> Open(const std::string& name);
  // Removes the name; handles already open keep working.
  static void Unlink(const std::string& name);

  NamedEvent(NamedEvent&&) noexcept;
  NamedEvent& operator=(NamedEvent&&) noexcept;
  ~NamedEvent();

  Status Set();
  // timeout_ms < 0 waits for ever. A signalled wait consumes the signal.
  WaitResult Wait(int timeout_ms);

 private:
  struct Impl;
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::platform
