#include "netbridge/bridge/deskshare.h"

#include <gloox/jid.h>

#include <cstdio>

#include "netbridge/base/logging.h"
#include "netbridge/bridge/proxy.h"

namespace cv::netbridge {

bool CVR_DeskShare::Start(const char* account, const char* password, const char* host_name) {
  account_ = account;
  password_ = password;
  host_name_ = host_name;
  return Login();
}

bool CVR_DeskShare::Login() {
  // 1.
  gloox::JID jid;
  if (!jid.setJID(account_) || jid.username().empty()) {
    std::printf("Invalid JID. JIDs should be in the form user@domain\n");
    std::fflush(stdout);
    return false;
  }
  // 2.
  talk_base::LogMessage::LogToDebug(talk_base::LS_VERBOSE);
  // 3.
  std::printf("Logging in as %s\n", jid.full().c_str());
  std::fflush(stdout);
  // 4.
  talk_base::Thread main_thread;
  main_thread.WrapCurrent();
  {
    std::lock_guard<std::mutex> lock(main_lock_);
    main_thread_ = &main_thread;
  }
  if (sink_) sink_->OnSessionEvent(kEventConnecting, 0, nullptr, 0);
  LOG(LS_WARNING) << "the XMPP login is not part of this build: the session ends after connecting";
  // 13.
  {
    std::lock_guard<std::mutex> lock(main_lock_);
    main_thread_ = nullptr;
  }
  main_thread.UnwrapCurrent();
  return true;
}

void CVR_DeskShare::Stop() {
  std::lock_guard<std::mutex> lock(main_lock_);
  if (!main_thread_) return;
  main_thread_->Quit();
  main_thread_ = nullptr;
}

}  // namespace cv::netbridge
