#pragma once
// SessionManagerTask: the session manager's link to the XMPP client. It
// takes the session iq sets that gloox receives (main thread) and hands them
// to the manager, sends what the manager wants sent, tells the manager when
// the peer answers one of its sets with an error, and answers the manager's
// requests for signalling at once (the stream is up while the task runs).
// The gloox client must outlive the task.
#include <gloox/iqhandler.h>
#include <gloox/stanzaextension.h>

#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"
#include "netbridge/xmpp/xml_element.h"

namespace gloox {
class Client;
}

namespace cricket {

class Session;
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
  void handleIqID(const gloox::IQ&, int) override {}

  // Our session sets still waiting for their answer.
  size_t pending_count() const { return pending_.size(); }

 private:
  // One of our session sets waiting for its answer. Each is the client's
  // handler of its own answer, so that it can be forgotten alone when its
  // session ends unanswered.
  class PendingSet : public gloox::IqHandler {
   public:
    PendingSet(SessionManagerTask* task, const buzz::XmlElement& stanza, std::string sid, std::string initiator)
        : task_(task), stanza_(stanza.clone()), sid_(std::move(sid)), initiator_(std::move(initiator)) {}
    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int) override { task_->OnAnswer(this, iq); }
    bool Of(const Session& session) const;
    const buzz::XmlElement* stanza() const { return stanza_.get(); }

   private:
    SessionManagerTask* task_;
    std::unique_ptr<buzz::XmlElement> stanza_;
    std::string sid_, initiator_;
  };

  void OnOutgoingMessage(SessionManager* manager, const buzz::XmlElement* stanza);
  void OnRequestSignaling();
  // Deletes `set` (it is not followed after this).
  void OnAnswer(PendingSet* set, const gloox::IQ& iq);
  void OnSessionDestroy(Session* session);

  gloox::Client* client_;
  SessionManager* manager_;
  bool started_ = false;
  std::vector<std::unique_ptr<PendingSet>> pending_;
};

}  // namespace cricket
