// deskhost: the server with its window. Parses -h, -s and -x, keeps one copy
// running, and runs the main window until it is told to exit.
#include <QApplication>
#include <QMetaObject>

#include "common/program_util.h"
#include "deskhost/command_server.h"
#include "deskhost/page_set.h"
#include "deskhost/startup.h"
#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/main_window.h"
#include "deskhost/ui/server_core.h"
#include "deskhost/ui/system_effects.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
  using namespace cv::deskhost;
  using cv::ui::CORLOServDlg;
  cv::platform::IgnoreSigpipe();
  // Termination signals (the session ending, Ctrl+C) stop the server and end
  // the program the orderly way.
  cv::TerminationWatcher ending;
  CCommandLineInfoEx cmd;
  cv::platform::InstanceLock lock;
  if (const int code = PrepareStart(argc, argv, cmd, lock); code >= 0) return code;

  cv::ui::PrepareApplication();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  cv::ui::LoadApplicationFonts();
  cv::ui::LoadToolkitTranslations();

  // The window owns the core: the log server starts first, then the CMonitor.
  auto* window = new CORLOServDlg(cv::ui::MakeMonitorCore(), cv::ui::MakeLinuxSystemEffects(), MakePageSet());
  QObject::connect(window, &CORLOServDlg::ended, &app, &QApplication::quit);

  // Other copies and natmap reach the window through the command socket.
  CommandServer commands;
  commands.Start({[window] { QMetaObject::invokeMethod(window, [window] { window->OnCommand(cv::ID_TRAY_EXIT); }); },
                  [window] {
                    const bool was_visible = window->visible_now();
                    QMetaObject::invokeMethod(window, [window] { window->RestoreFromOtherCopy(); });
                    return was_visible;
                  },
                  [window] { QMetaObject::invokeMethod(window, [window] { window->RefreshPublicIp(); }); }});

  ending.Start([window] { QMetaObject::invokeMethod(window, [window] { window->OnCancel(); }); });

  window->Start(cmd.HasParam("h"));
  const int code = app.exec();
  ending.Stop();
  commands.Stop();
  // The server stops and the core goes, the log server last.
  delete window;
  return code;
}
