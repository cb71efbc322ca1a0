/*
 * Builds the Settings checkboxes from stored profile values, writes each click straight back, and
 * mutes or unmutes the PC's default output around a viewer's session. OnInitDialog dresses and
 * fills the boxes and connects their clicks. The auto-mute box's state is mirrored into an atomic
 * flag, so ApplyAutoMute, called from the server thread, never reads the widget. ApplyAutoMute
 * sets muted_for_session_ and the MuteStatus setting only when it did the muting itself, and the
 * session end and the destructor undo only that mute.
 */
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/pages/options_page.h"

#include "deskhost/server/settings_store.h"
#include "deskhost/server/system_mute.h"
#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/pages/page_style.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {
namespace {

// Control ids of the page's dialog template, looked up with Item<T>().
enum : int {
  kAutoStartBox = 1017,
  kAutoMuteBox = 1018,
  kUpdatesBox = 1019,
  kScreenLockBox = 1035,
  kSoundLabel = 1036,
  kSoundList = 1037,
};

// GetMuteState's results; its third value, 0, means the state could not be read, and neither the
// mute path nor the unmute path acts on it.
constexpr int kMuted = 1;
constexpr int kNotMuted = 2;

// Gives a checkbox the page's common look: a string-table text, the six pictures for checked and
// unchecked in normal, hot and disabled states, the body text colour, Tahoma at 11 points and the
// static background.
void ConfigureBox(CustomCheckBox& box, uint32_t text) {
  box.SetText(LoadUiString(text));
  box.SetLookPictures({kArtCheckedNormal, kArtUncheckedNormal, kArtCheckedHot, kArtUncheckedHot, kArtCheckedDisabled,
                       kArtUncheckedDisabled});
  box.SetTextColor(kBodyText);
  box.SetFontSize(11);
  box.SetFontFamily("Tahoma");
  box.SetBackground(kStaticBackground);
}

// Sets both the check and the picture state, so a box set from code shows the same face a click
// would leave.
void ShowChecked(CustomCheckBox& box, bool checked) {
  box.SetChecked(checked);
  box.SetVisualState(checked ? CustomCheckBox::kCheckedNormal : CustomCheckBox::kUncheckedNormal);
}

}  // namespace

// A failed read (nonzero return) gives 0, not kNotMuted, so callers comparing with kMuted or
// kNotMuted do nothing while the state is unknown.
int GetMuteState() {
  int muted = 0;
  if (deskhost::GetSystemMuteState(&muted) != 0) return 0;
  return muted ? kMuted : kNotMuted;
}

CDlgOptions::CDlgOptions(QWidget* parent, PageHost* host) : DlgChildBase(kTemplateId, parent), host_(host) {}

CDlgOptions::~CDlgOptions() {
  // Never leave the PC muted behind; `MuteStatus` stays 1 for the next
  // start's repair.
  if (muted_for_session_ && GetMuteState() == kMuted) SendMuteToggle();
}

bool CDlgOptions::OnInitDialog() {
  auto* auto_start = Item<CustomCheckBox>(kAutoStartBox);
  ConfigureBox(*auto_start, kStrOptionAutoStart);
  // Auto-start and auto-mute count any stored nonzero value as checked, while the screen-lock box
  // below is checked only for exactly 1.
  ShowChecked(*auto_start, deskhost::GetConsoleProfileInt(deskhost::setting::kAutoStart, deskhost::kProfileUnset) != 0);

  auto* auto_mute = Item<CustomCheckBox>(kAutoMuteBox);
  ConfigureBox(*auto_mute, kStrOptionAutoMute);
  ShowChecked(*auto_mute, deskhost::GetConsoleProfileInt(deskhost::setting::kAutoMute, deskhost::kProfileUnset) != 0);
  // The copy that ApplyAutoMute reads on the server thread, which must not touch the widget.
  mute_box_checked_ = auto_mute->checked();

  auto* updates = Item<CustomCheckBox>(kUpdatesBox);
  // The updates box gets its look but stays hidden and is never connected to a handler.
  updates->hide();
  ConfigureBox(*updates, kStrOptionUpdates);

  auto* screen_lock = Item<CustomCheckBox>(kScreenLockBox);
  // The screen-lock box is hidden, yet it is still filled from the stored value and connected like
  // the others.
  screen_lock->hide();
  ConfigureBox(*screen_lock, kStrOptionScreenLock);
  ShowChecked(*screen_lock,
              deskhost::GetConsoleProfileInt(deskhost::setting::kScreenLock, deskhost::kProfileUnset) == 1);

  // The recording-source list belongs to a sound system this program does
  // not run on.
  Item<QWidget>(kSoundLabel)->hide();
  Item<QWidget>(kSoundList)->hide();

  // Each click writes its setting at once; the page keeps nothing for a later apply.
  connect(auto_start, &CustomCheckBox::clicked, this, &CDlgOptions::OnAutoStartClicked);
  connect(auto_mute, &CustomCheckBox::clicked, this, &CDlgOptions::OnAutoMuteClicked);
  connect(screen_lock, &CustomCheckBox::clicked, this, &CDlgOptions::OnScreenLockClicked);
  return true;
}

void CDlgOptions::OnAutoStartClicked() {
  deskhost::WriteConsoleProfileInt(deskhost::setting::kAutoStart,
                                   Item<CustomCheckBox>(kAutoStartBox)->checked() ? 1 : 0);
}

void CDlgOptions::OnAutoMuteClicked() {
  // The flag is updated before the setting is written, so a session reported from now on already
  // sees the new choice.
  mute_box_checked_ = Item<CustomCheckBox>(kAutoMuteBox)->checked();
  deskhost::WriteConsoleProfileInt(deskhost::setting::kAutoMute, mute_box_checked_ ? 1 : 0);
}

void CDlgOptions::OnScreenLockClicked() {
  deskhost::WriteConsoleProfileInt(deskhost::setting::kScreenLock,
                                   Item<CustomCheckBox>(kScreenLockBox)->checked() ? 1 : 0);
}

// Only the box's face changes here; nothing is written, so the stored setting stays as it was
// until the user clicks.
void CDlgOptions::CheckAutoStart() { ShowChecked(*Item<CustomCheckBox>(kAutoStartBox), true); }

// Reads the current state and writes its opposite; when the read fails, nothing is sent.
void CDlgOptions::SendMuteToggle() {
  int muted = 0;
  if (deskhost::GetSystemMuteState(&muted) == 0) deskhost::SetSystemMuteState(!muted);
}

void CDlgOptions::ApplyAutoMute(bool connected) {
  if (connected) {
    // Never mute a PC that already was: its unmute would not be ours to do.
    if (GetMuteState() == kNotMuted && mute_box_checked_) {
      SendMuteToggle();
      // Recorded only after this page's own toggle, so the session end and the destructor unmute
      // only what the page muted; MuteStatus 1 outlives a crash for the repair at the next start.
      muted_for_session_ = true;
      deskhost::WriteConsoleProfileInt(deskhost::setting::kMuteStatus, 1);
    }
    return;
  }
  // At session end the PC is unmuted only if it is still muted, since the user may have unmuted it
  // meanwhile; the flag and MuteStatus are cleared either way.
  if (muted_for_session_) {
    if (GetMuteState() == kMuted) SendMuteToggle();
    muted_for_session_ = false;
    deskhost::WriteConsoleProfileInt(deskhost::setting::kMuteStatus, 0);
  }
}

}  // namespace cv::ui
