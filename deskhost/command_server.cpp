#include "deskhost/command_server.h"

#include "common/wire_bytes.h"
#include "deskhost/app_commands.h"
#include "deskhost/server/server_log.h"

namespace cv::deskhost {

namespace {
constexpr const char* kLogClass = "CORLOServDlg";
constexpr int kCommandReadMs = 1000;
constexpr int kStopPollMs = 200;
}  // namespace

bool CommandServer::Start(CommandHandlers handlers) {
  auto listening = platform::MessagePipeServer::Listen(kCommandPipeName);
  if (!listening) {
    DH_LOGC(LOG_ERROR, "command socket cannot listen: %d", listening.error());
    return false;
  }
  server_ = std::move(*listening);
  handlers_ = std::move(handlers);
  stop_ = false;
  thread_ = std::thread([this] {
    // Sliced, so that Stop is seen however the socket behaves.
    while (!stop_) {
      auto client = server_.Accept(kStopPollMs);
      if (client) Serve(*client);
    }
  });
  return true;
}

void CommandServer::Stop() {
  stop_ = true;
  server_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

void CommandServer::Serve(platform::MessagePipe& client) {
  uint8_t record[kCommandSize * 2];
  auto n = client.Receive(record, sizeof record, kCommandReadMs);
  if (!n || *n != kCommandSize) return;
  const uint32_t message = wire::GetU32Le(record, 0);
  const uint32_t argument = wire::GetU32Le(record, 4);
  if (message == kWmCommand && argument == ID_TRAY_EXIT) {
    DH_LOGC(LOG_INFO, "exit requested by another copy");
    if (handlers_.exit) handlers_.exit();
  } else if (message == kWmSysCommand && argument == SC_RESTORE) {
    uint8_t reply[kCommandSize] = {};
    const bool was_visible = handlers_.restore && handlers_.restore();
    wire::PutU32Le(reply, 0, was_visible ? 1 : 0);
    DH_LOGC(LOG_INFO, "window restored by another copy");
    client.Send(reply, sizeof reply);
  } else if (message == kNatmapChanged) {
    DH_LOGC(LOG_INFO, "router port mapping changed");
    if (handlers_.natmap) handlers_.natmap();
  } else {
    DH_LOGC(LOG_WARNING, "unknown command 0x%x (%u)", message, argument);
  }
}

}  // namespace cv::deskhost
