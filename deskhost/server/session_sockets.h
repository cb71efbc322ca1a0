#pragma once
// The six sockets of one session: the viewer's video control, video data and
// audio connections and the companions' three. The session's thread accepts
// into them, relays between them and closes them; ControlManager::Stop, on
// another thread, only shuts them down to wake that thread. The lock orders
// a store or a close against such a shutdown; the relay reads and writes
// without it, since only the session's thread stores or closes.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/result.h"
#include "platform/socket.h"

namespace cv::deskhost {

// TCP_NODELAY and a 64 KB send buffer; the result of the buffer option.
int SetSessionSocketOptions(platform::Socket& s);

// "a.b.c.d"
std::string DottedAddress(const sockaddr_in& a);
// The peer's address as dotted text; "" when unknown.
std::string PeerDotted(const platform::Socket& s);

class SessionSockets {
 public:
  enum Side { kViewer = 0, kLocal = 3 };
  enum Role { kViewerCtrl, kViewerData, kViewerAudio, kLocalCtrl, kLocalData, kLocalAudio, kCount };

  // How one side's three connections are taken.
  struct AcceptRule {
    const char* control_label = "control";  // the first accept's name in the log
    uint64_t deadline_ms = 0;               // platform MonotonicMs
    int wake_ms = 200;                      // how often `cancelled` is asked
    // Looked at for each connection: true takes it; false closes it (the
    // rule logs why) and the wait goes on.
    std::function<bool(const platform::Socket&, const sockaddr_in&)> admit;
    // Asked between waits: true gives up with ECANCELED.
    std::function<bool()> cancelled;
  };

  // Accepts the control and then the video data connection on
  // `video_listener` and the audio one on `audio_listener`, sets their
  // options, stores them on `side` and closes both listeners. 0 or the error
  // number; on an error nothing is stored.
  int Accept(Side side, platform::Socket video_listener, platform::Socket audio_listener, const AcceptRule& rule);

  // Waits until one of the six is readable or closed, at most timeout_ms;
  // readable[role] says which. The number ready, or an error.
  platform::Result<int> WaitReadable(bool readable[kCount], int timeout_ms);
  // Reads once from `from` and sends what came to `to` (kCount: dropped).
  // false when `from` closed or failed.
  bool Relay(Role from, Role to, uint8_t* buffer, size_t size);

  // Wakes every blocked call on the six; they stay open.
  void ShutdownAll();
  // Shuts one side's three down and closes them.
  void Close(Side side);

 private:
  std::mutex lock_;
  platform::Socket sockets_[kCount];
};

}  // namespace cv::deskhost
