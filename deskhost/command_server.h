#pragma once
// The running copy's end of the command socket (app_commands.h): a thread
// that takes the records of other copies and natmap and hands them on.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/message_pipe.h"

namespace cv::deskhost {

struct CommandHandlers {
  std::function<void()> exit;     // ID_TRAY_EXIT
  std::function<bool()> restore;  // SC_RESTORE; true when the window had been visible
  std::function<void()> natmap;   // the router mapping changed
};

class CommandServer {
 public:
  CommandServer() = default;
  ~CommandServer() { Stop(); }
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // Listens and serves on a thread of its own; false when it cannot listen.
  // The handlers run on that thread.
  bool Start(CommandHandlers handlers);
  // Ends the thread (waits for it).
  void Stop();

 private:
  void Serve(platform::MessagePipe& client);

  CommandHandlers handlers_;
  platform::MessagePipeServer server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace cv::deskhost
