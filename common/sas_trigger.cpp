#include "common/sas_trigger.h"

#include "platform/input_injector.h"

namespace cv {
namespace {

struct ChordKey {
  uint16_t virtual_key;
  uint8_t scan_code;
  bool extended;
};
// Left Ctrl, left Alt, Delete (E0 53).
constexpr ChordKey kCtrlAltDel[] = {{0x11, 0x1D, false}, {0x12, 0x38, false}, {0x2E, 0x53, true}};

}  // namespace

bool NeedsHotkeySas() { return true; }

SasTrigger::SasTrigger() {
  // 1. The hot-key thread, waited for without time-out.
  if (NeedsHotkeySas()) {
    thread_ = std::thread(SasHotkeyThread, this);
    thread_.join();
  }
}

SasTrigger::~SasTrigger() {
  if (thread_.joinable()) thread_.join();
}

void SasHotkeyThread(SasTrigger*) {
  // 1. Nothing to do on the other path.
  if (!NeedsHotkeySas()) return;
  // 2. X has one desktop: no move to a Winlogon desktop. The thread's own
  //    display connection stands for it; without one the request is lost.
  auto injector = platform::InputInjector::Open();
  if (!injector.ok()) return;
  // 3, 4. No SAS window to post to: the chord goes to the display itself.
  for (const ChordKey& key : kCtrlAltDel) {
    (*injector)->Key(key.virtual_key, key.scan_code, key.extended, false);
  }
  for (auto it = std::rbegin(kCtrlAltDel); it != std::rend(kCtrlAltDel); ++it) {
    (*injector)->Key(it->virtual_key, it->scan_code, it->extended, true);
  }
}

}  // namespace cv
