#pragma once
// CInput: ctrlagent's injector. Every ControlMessage the viewer sends goes
// through CInput::SendInputMessage. The agent works in relative pointer mode:
// the viewer's positions shift the real pointer from where it stands.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/logger.h"
#include "common/wire_media.h"
#include "platform/input_injector.h"

namespace cv::ctrlagent {

struct KeyCode {
  uint16_t virtual_key;
  uint16_t scan_code;  // 0x100 marks an E0 key
};
// Keys in USB usage order; CInput uses entries 82, 83 and 102.
inline constexpr int kKeyCodeCount = 110;
extern const KeyCode KeyCodeTable[kKeyCodeCount];
inline constexpr int kKeypadMinus = 82;
inline constexpr int kKeypadPlus = 83;
inline constexpr int kLeftCtrl = 102;

class CInput {
 public:
  static constexpr const char* kLogScope = "CInput";
  using ExitFunction = void (*)(int code);

  // Opens its own display connections (input and keyboard layouts); without
  // a display the input messages do nothing.
  CInput();
  // For tests: the injector and layouts given (either may be null) are used,
  // not owned; `exit` replaces the end of the program.
  CInput(platform::InputInjector* injector, platform::KeyboardLayouts* layouts, ExitFunction exit);
  virtual ~CInput();
  CInput(const CInput&) = delete;
  CInput& operator=(const CInput&) = delete;

  void SendInputMessage(ControlMessage message);
  void Click(platform::MouseButton button);
  void SendCtrlKey(int index);
  void CreateU2SMapping();

  void SetPictureSize(uint32_t width, uint32_t height) {
    picture_width_ = width;
    picture_height_ = height;
  }
  void SetUnicode(uint16_t on) { unicode_ = on; }

  uint32_t zoom_level() const { return zoom_level_; }
  uint16_t acceleration() const { return acceleration_; }
  const std::map<std::u16string, int>& u2s_map() const { return U2SMap; }
  LoggerList& logger() { return logger_; }

 private:
  void PointerMove(uint32_t x, uint32_t y);
  void RelativeMove(uint32_t lparam);
  void Zoom(uint32_t percent);
  void TypeCharacter(uint32_t lparam);

  LoggerList logger_;
  uint32_t picture_width_ = 1024, picture_height_ = 768;
  uint32_t last_x_ = 512, last_y_ = 384;
  uint32_t zoom_level_ = 100;
  uint16_t unicode_ = 0;
  uint16_t wheel_factor_ = 6;
  uint16_t acceleration_ = 4;
  platform::KeyboardLayoutId keyboard_layout_ = 0;
  std::map<std::u16string, int> U2SMap;

  std::unique_ptr<platform::InputInjector> own_injector_;
  std::unique_ptr<platform::KeyboardLayouts> own_layouts_;
  platform::InputInjector* injector_ = nullptr;
  platform::KeyboardLayouts* layouts_ = nullptr;
  ExitFunction exit_;
};

}  // namespace cv::ctrlagent
