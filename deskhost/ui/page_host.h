#pragma once
// What the five settings pages need of the main window. The pages reach the
// window only through this: its commands (each handled before the call
// returns, as a command sent to the parent window is) and the message boxes,
// which the window shows (tests answer them). A page without a host does
// what the pages do without a parent window: it sends nothing.
#include <QString>

#include "deskhost/command_ids.h"

class QWidget;

namespace cv::ui {

class PageHost {
 public:
  virtual ~PageHost() = default;

  // One of the commands (command_ids.h); the window has acted on it when this returns.
  virtual void OnPageCommand(int command) = 0;

  // A question with Yes and No buttons and a question icon, owned by
  // `owner`; true for Yes.
  virtual bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) = 0;

  // A message with an OK button, owned by `owner`.
  virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
};

}  // namespace cv::ui
