#pragma once
// The viewer's input on vidpump's loopback control connection: fixed-size
// ControlMessage records turned into pointer and key events on the display,
// a Ctrl+Alt+Del, a frame-rate change or the end of the program.
#include <functional>

#include "common/wire_media.h"
#include "platform/input_injector.h"
#include "vidpump/keyboard_layout.h"
#include "vidpump/vidpump_state.h"

namespace cv::vidpump {

inline constexpr uint16_t kMaxFrameRate = 20;  // CONTROL_MSG_FPSUP stops here
inline constexpr uint16_t kMinFrameRate = 2;   // CONTROL_MSG_FPSDOWN stops here
inline constexpr int kCharacterHoldMs = 100;   // between a character's down and up

// Logs the message at level 3. Key and character messages show their type
// only: what the user types never reaches a log.
void DumpControlMsg(const ControlMessage& message);

// Acts on one message (steps 4 and 5 of ControlThread). Without an injector
// (no display) the input messages do nothing; the others still work.
class ControlHandler {
 public:
  // Its records are those of ControlThread, whose messages it handles.
  static constexpr const char* kLogName = "ControlThread";
  // How the program ends; by default ShutdownAndExit on the handler's state.
  using ExitFunction = std::function<void(int code)>;

  ControlHandler(VidpumpState& state, platform::InputInjector* injector, const U2SMap& map,
                 ExitFunction exit = nullptr);
  void Handle(const ControlMessage& message);

 private:
  struct Fit {
    uint32_t width, height;
    int32_t offset_x, offset_y;
  };
  Fit CurrentFit() const;
  // The position test: false (and a level-3 record) for a position off the
  // picture; else the position inside the picture.
  bool InPicture(uint32_t lparam, const Fit& fit, uint32_t* dx, uint32_t* dy) const;
  void AbsoluteMove(uint32_t dx, uint32_t dy, const Fit& fit);
  void TypeCharacter(uint32_t lparam);
  void ChangeFrameRate(int step);

  VidpumpState& state_;
  platform::InputInjector* injector_;
  const U2SMap& map_;
  ExitFunction exit_;
};

// Thread routine started by main unless BenchmarkMode; never returns: a
// broken connection or CONTROL_MSG_QUIT ends the process.
[[noreturn]] void ControlThread(VidpumpState& state);

}  // namespace cv::vidpump
