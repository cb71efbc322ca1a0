#pragma once
// What the five settings pages need of the main window. The pages reach the
// window only through this: its commands (each handled before the call
// returns, as a command sent to the parent window is) and the message boxes,
// which the window shows (tests answer them). A page without a host does
// what the pages do without a parent window: it sends nothing.
#include <QString>

class QWidget;

namespace cv::ui {

// The commands the pages send to the main window.
inline constexpr int ID_SERVER_TOGGLE = 32772;          // Status: Start / Turn off
inline constexpr int ID_SERVER_RESTART = 32773;         // Network: a new port was applied
inline constexpr int ID_PASSWORD_CHANGED = 32774;       // Security: `PW` was stored
inline constexpr int ID_SETUP_START = 32775;            // first set-up, "Start?" answered Yes
inline constexpr int ID_SETUP_DONE = 32776;             // first set-up, answered No
inline constexpr int ID_PROXY_ACCOUNT_CHANGED = 32779;  // Network: Confirm (reload the account, restart netbridge)
inline constexpr int ID_SHOW_NETWORK_PAGE = 32780;      // Security: first password stored, `ProxyEnable` set

class PageHost {
 public:
  virtual ~PageHost() = default;

  // One of the commands above; the window has acted on it when this returns.
  virtual void OnPageCommand(int command) = 0;

  // A question with Yes and No buttons and a question icon, owned by
  // `owner`; true for Yes.
  virtual bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) = 0;

  // A message with an OK button, owned by `owner`.
  virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
};

}  // namespace cv::ui
