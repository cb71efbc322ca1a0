#pragma once
// Ctrl+Alt+Del for the viewer: constructing a SasTrigger raises it and
// returns once it has been requested; the owner frees the object at once.
// On X there is no secure attention sequence: the trigger types the
// Ctrl+Alt+Delete chord on the display, from a thread of its own with its
// own display connection. Nothing is reported when that fails.
//
// Kept in a file of its own: its code needs platform_x11, which only the
// programs that raise Ctrl+Alt+Del link.
#include <thread>

namespace cv {

class SasTrigger {
 public:
  SasTrigger();
  ~SasTrigger();
  SasTrigger(const SasTrigger&) = delete;
  SasTrigger& operator=(const SasTrigger&) = delete;

 private:
  friend void SasHotkeyThread(SasTrigger* trigger);
  std::thread thread_;  // the thread that sends the hot key, when one was started
};

// Whether the sequence goes through the hot-key thread. There is no
// software-SAS library here, so always.
bool NeedsHotkeySas();

// Thread routine of the hot-key path.
void SasHotkeyThread(SasTrigger* trigger);

}  // namespace cv
