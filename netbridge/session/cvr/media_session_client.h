#pragma once
// MediaSessionClient: netbridge's client of the session layer. It registers
// for the four description namespaces, parses offers and writes accepts,
// gathers every session of one peer into one call, and rejects the sessions
// of anybody else while that call exists. Only sessions from the account's
// own bare JID are taken at all (a viewer is the account's other resource).
// Signalling thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "netbridge/base/sigslot.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_description.h"
#include "netbridge/session/cvr/media_engine.h"

namespace cricket {

class CVR_Call;
class ChannelManager;
class SessionManager;

class MediaSessionClient : public SessionClient, public sigslot::has_slots {
 public:
  // `jid`: the own full JID. The channel manager made here owns `engine`
  // (the null engine when none is given) and runs on the session manager's
  // worker thread. `manager` must outlive the client.
  MediaSessionClient(const std::string& jid, SessionManager* manager, std::unique_ptr<MediaEngine> engine);
  // Destroys the calls, the channel manager, and unregisters.
  ~MediaSessionClient() override;
  MediaSessionClient(const MediaSessionClient&) = delete;
  MediaSessionClient& operator=(const MediaSessionClient&) = delete;

  const std::string& jid() const { return jid_; }
  // The full JID of the current call's peer; empty when idle.
  const std::string& peer() const { return peer_; }
  SessionManager* session_manager() const { return session_manager_; }
  ChannelManager* channel_manager() const { return channel_manager_.get(); }
  CVR_Call* focus_call() const { return focus_call_; }
  const std::map<uint32_t, CVR_Call*>& calls() const { return calls_; }

  // The peer went unavailable: its call's sessions are terminated, so the
  // call, its channels and the peer are released. Other JIDs change nothing.
  void ReleasePeer(const std::string& jid);
  // Enables the call's channels.
  void SetFocus(CVR_Call* call);
  // Forgets the peer and deletes the call (with the sessions it still holds).
  void DestroyCall(CVR_Call* call);
  std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription* offer) const;

  // SessionClient.
  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;
  std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override;
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description) override;

  sigslot::signal1<CVR_Call*> SignalCallCreate;

 private:
  void RegisterContents();
  void OnSessionState(Session* session, Session::State state);
  CVR_Call* CreateCall(bool video);
  bool HoldsSessionOf(const CVR_Call* call, const std::string& content_type) const;

  std::string jid_;
  std::string peer_;
  SessionManager* session_manager_;
  std::unique_ptr<ChannelManager> channel_manager_;
  CVR_Call* focus_call_ = nullptr;
  std::map<uint32_t, CVR_Call*> calls_;
  // By the session object: ids are only unique per initiator, and anybody
  // may send an initiate with the id of one of the call's sessions.
  std::map<Session*, CVR_Call*> session_calls_;
};

}  // namespace cricket
