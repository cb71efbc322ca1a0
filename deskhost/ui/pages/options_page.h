#pragma once
// The Settings page: start with the computer, mute this PC while a viewer
// listens (and lock it when the viewer leaves, a value nothing shows). Every
// click is stored at once. The page also mutes and unmutes the PC around a
// session and remembers in `MuteStatus` that it did, so a crash while muted
// is repaired at the next start.
#include <atomic>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

class PageHost;

// The default output: 1 muted, 2 not muted, 0 when it cannot be told (no
// sound server, no default output). Any thread.
int GetMuteState();

class CDlgOptions : public DlgChildBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 104;

  CDlgOptions(QWidget* parent, PageHost* host);
  ~CDlgOptions() override;

  // An audio-video session started (true) or ended (false). Runs on the
  // server thread that reports the session: it reads a copy of the mute
  // box's flag and talks to the sound server directly.
  void ApplyAutoMute(bool connected);

  // Toggles the PC's mute (the stand-in for the volume-mute key). Any thread.
  void SendMuteToggle();

  // Start-up repair after a crash while muted: the page no longer holds the
  // mute.
  void ClearMutedForSession() { muted_for_session_ = false; }
  bool muted_for_session() const { return muted_for_session_; }

  // The main window's defaults at first start: the AutoStart box checked.
  void CheckAutoStart();

 protected:
  bool OnInitDialog() override;

 private:
  void OnAutoStartClicked();
  void OnAutoMuteClicked();
  void OnScreenLockClicked();

  PageHost* host_;
  std::atomic<bool> mute_box_checked_{false};
  std::atomic<bool> muted_for_session_{false};
};

}  // namespace cv::ui
