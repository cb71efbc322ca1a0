#pragma once
// SessionManagerTask: the session manager's link to the XMPP client. It
// takes the session iq sets that gloox receives (main thread) and hands them
// to the manager, sends what the manager wants sent, tells the manager when
// the peer answers one of its sets with an error, and answers the manager's
// requests for signalling at once (the stream is up while the task runs).
// The gloox client must outlive the task.
#include <gloox/iqhandler.h>
#include <gloox/stanzaextension.h>

#include <map>
#include <memory>
#include <string>

#include "netbridge/base/sigslot.h"
#include "netbridge/xmpp/xml_element.h"

namespace gloox {
class Client;
}

namespace cricket {

class SessionManager;

// Extension type numbers of the session layer (clear of buzz's).
enum : int {
  kExtRawSession = gloox::ExtUser + 60,
  kExtSessionOut,
};

class SessionManagerTask : public gloox::IqHandler, public sigslot::has_slots {
 public:
  SessionManagerTask(gloox::Client* client, SessionManager* manager);
  ~SessionManagerTask() override;
  SessionManagerTask(const SessionManagerTask&) = delete;
  SessionManagerTask& operator=(const SessionManagerTask&) = delete;

  // Registers for session iqs and connects to the manager's signals.
  void Start();

  // gloox::IqHandler
  bool handleIq(const gloox::IQ& iq) override;
  void handleIqID(const gloox::IQ& iq, int context) override;

 private:
  void OnOutgoingMessage(SessionManager* manager, const buzz::XmlElement* stanza);
  void OnRequestSignaling();

  gloox::Client* client_;
  SessionManager* manager_;
  bool started_ = false;
  // Our session sets waiting for their answer, by iq id.
  std::map<std::string, std::unique_ptr<buzz::XmlElement>> pending_;
};

}  // namespace cricket
