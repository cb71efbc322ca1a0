#include "netbridge/session/cvr/media_session_client.h"

#include <gloox/jid.h>

#include <utility>
#include <vector>

#include "netbridge/base/logging.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/session/cvr/call.h"
#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/media_description.h"

namespace cricket {

MediaSessionClient::MediaSessionClient(const std::string& jid, SessionManager* manager,
                                       std::unique_ptr<MediaEngine> engine)
    : jid_(jid),
      session_manager_(manager),
      channel_manager_(std::make_unique<ChannelManager>(engine ? std::move(engine) : MediaEngine::Create(),
                                                        manager->worker_thread())) {
  RegisterContents();
}

MediaSessionClient::~MediaSessionClient() {
  while (!calls_.empty()) DestroyCall(calls_.begin()->second);
  channel_manager_.reset();
  for (const char* ns : {NS_RVIDEO_DESC, NS_CONTROL_DESC, NS_RVOICE_DESC, NS_JINGLE_RTP}) {
    if (session_manager_->GetClient(ns) == this) session_manager_->RemoveClient(ns);
  }
}

void MediaSessionClient::RegisterContents() {
  for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC, NS_RVIDEO_DESC, NS_RVOICE_DESC}) {
    session_manager_->AddClient(ns, this);
  }
  channel_manager_->Init();
}

void MediaSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
  if (received_initiate) session->SignalState.connect(this, &MediaSessionClient::OnSessionState);
}

void MediaSessionClient::OnSessionState(Session* session, Session::State state) {
  if (state != Session::STATE_RECEIVEDINITIATE) return;
  const gloox::JID remote(session->remote_name());
  // Only the account's own resources may open sessions: anybody else could
  // otherwise make this host run ICE, reach deskhost's control port and hold
  // the call against the real viewer.
  if (!remote || remote.bare() != gloox::JID(jid_).bare()) {
    LOG(LS_WARNING) << "session from " << session->remote_name() << ", not this account: rejected";
    session->Reject();
    return;
  }
  if (peer_.empty()) {
    peer_ = remote.full();
  } else if (peer_ != remote.full()) {
    LOG(LS_INFO) << "session from " << session->remote_name() << " while a call with " << peer_ << " exists: rejected";
    session->Reject();
    return;
  }
  // One call holds one session per description (control, rvideo, RTP,
  // rvoice): more would only cost transports, channels and threads.
  if (focus_call_ && HoldsSessionOf(focus_call_, session->content_type())) {
    LOG(LS_WARNING) << "a second " << session->content_type() << " session from " << peer_ << ": rejected";
    session->Reject();
    return;
  }
  if (!focus_call_) focus_call_ = CreateCall(true);
  session_calls_[session] = focus_call_;
  focus_call_->IncomingSession(session, session->remote_description());
}

CVR_Call* MediaSessionClient::CreateCall(bool video) {
  auto* call = new CVR_Call(this, video);
  calls_[call->id()] = call;
  SignalCallCreate(call);
  return call;
}

void MediaSessionClient::DestroyCall(CVR_Call* call) {
  peer_.clear();
  if (call == focus_call_) focus_call_ = nullptr;
  auto it = calls_.find(call->id());
  if (it == calls_.end() || it->second != call) return;
  calls_.erase(it);
  // Sessions the call did not take (never answered) may outlive it: their
  // entries must not lead to it once it is gone.
  std::erase_if(session_calls_, [call](const auto& entry) { return entry.second == call; });
  delete call;
}

void MediaSessionClient::OnSessionDestroy(Session* session) {
  auto it = session_calls_.find(session);
  if (it == session_calls_.end()) return;
  CVR_Call* call = it->second;
  session_calls_.erase(it);
  call->RemoveSession(session);
}

bool MediaSessionClient::HoldsSessionOf(const CVR_Call* call, const std::string& content_type) const {
  for (const auto& [session, holder] : session_calls_) {
    if (holder == call && session->content_type() == content_type) return true;
  }
  return false;
}

void MediaSessionClient::ReleasePeer(const std::string& jid) {
  if (jid.empty() || jid != peer_ || !focus_call_) return;
  LOG(LS_INFO) << peer_ << " left: its call ends";
  // Every session given to the call, also those it could not take; a copy,
  // as they leave during the walk.
  std::vector<Session*> sessions;
  for (const auto& [session, holder] : session_calls_) {
    if (holder == focus_call_) sessions.push_back(session);
  }
  for (Session* session : sessions) session->Terminate();
}

void MediaSessionClient::SetFocus(CVR_Call* call) {
  if (call) call->EnableChannels(true);
}

std::unique_ptr<SessionDescription> MediaSessionClient::CreateAnswer(const SessionDescription* offer) const {
  return cricket::CreateAnswer(offer);
}

std::unique_ptr<SessionDescription> MediaSessionClient::CreateSessionDescription(const buzz::XmlElement* element) {
  return cricket::CreateSessionDescription(element);
}

std::unique_ptr<buzz::XmlElement> MediaSessionClient::TranslateSessionDescription(
    const SessionDescription* description) {
  return cricket::TranslateSessionDescription(description);
}

}  // namespace cricket
