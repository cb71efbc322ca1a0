#include "netbridge/session/cvr/call.h"

#include <algorithm>
#include <string>

#include "netbridge/base/logging.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_messages.h"
#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/media_description.h"
#include "netbridge/session/cvr/media_session_client.h"

namespace cricket {

namespace {

template <class T>
T* Lookup(const std::map<std::string, T*>& channels, const Session* session) {
  auto it = channels.find(session->id());
  return it == channels.end() ? nullptr : it->second;
}

// Takes the channel recorded under `key` out of the map.
template <class T>
T* Take(std::map<std::string, T*>* channels, const std::string& key) {
  auto it = channels->find(key);
  if (it == channels->end()) return nullptr;
  T* channel = it->second;
  channels->erase(it);
  return channel;
}

}  // namespace

CVR_Call::CVR_Call(MediaSessionClient* client, bool video)
    : id_(static_cast<uint32_t>(std::stoul(CreateRandomId()))), client_(client), video_(video) {}

CVR_Call::~CVR_Call() {
  while (!sessions_.empty()) {
    Session* session = sessions_.front();
    RemoveSession(session);
    client_->session_manager()->DestroySession(session);
  }
  // The checks these removals posted go with the handler.
}

bool CVR_Call::HasSession(const Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

void CVR_Call::IncomingSession(Session* session, const SessionDescription* offer) {
  AddSession(session, offer);
  ConnectControlChannel(session);
  SignalSessionState(this, session, Session::STATE_RECEIVEDINITIATE);
}

bool CVR_Call::AddSession(Session* session, const SessionDescription* offer) {
  ChannelManager* channels = client_->channel_manager();
  const std::string& sid = session->id();
  bool success = true;

  SoundChannel* sound = nullptr;
  if (const ContentInfo* audio = GetFirstAudioContent(offer)) {
    sound = channels->CreateSoundChannel(session, audio->name, true);
    if (sound)
      sound_channels_[sid] = sound;
    else
      success = false;
  }
  if (const ContentInfo* video = GetFirstVideoContent(offer)) {
    if (VideoChannel* channel = channels->CreateVideoChannel(session, video->name, true, sound))
      video_channels_[sid] = channel;
    else
      success = false;
  }
  // Control channels go by the fixed names the media engine knows its data
  // channels by, whatever the content is called.
  const struct {
    const ContentInfo* content;
    const std::string& name;
  } data_contents[] = {
      {GetFirstControlContent(offer), CN_CONTROL},
      {GetFirstRVideoContent(offer), CN_RVIDEO},
      {GetFirstRVoiceContent(offer), CN_RVOICE},
  };
  for (const auto& row : data_contents) {
    if (!row.content) continue;
    if (ControlChannel* channel = channels->CreateControlChannel(session, row.name))
      control_channels_[sid] = channel;
    else
      success = false;
  }

  if (!success) {
    // The session stays outside the call and is never answered; the channels
    // already made for it would otherwise live until the manager goes.
    LOG(LS_WARNING) << "session " << sid << ": not every content got a channel; the session is not taken";
    ReleaseChannels(sid);
    return false;
  }
  sessions_.push_back(session);
  session->SignalState.connect(this, &CVR_Call::OnSessionState);
  return true;
}

void CVR_Call::ConnectControlChannel(Session* session) {
  if (ControlChannel* channel = GetControlChannel(session)) channel->Connect();
}

void CVR_Call::AcceptSession(Session* session) {
  if (!HasSession(session)) return;
  session->Accept(client_->CreateAnswer(session->remote_description()));
}

void CVR_Call::TerminateSession(Session* session) {
  if (HasSession(session)) session->Terminate();
}

void CVR_Call::Terminate() {
  // A copy: sessions may leave while the walk goes on.
  const std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) session->Terminate();
}

void CVR_Call::RemoveSession(Session* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  talk_base::Thread* signaling = client_->session_manager()->signaling_thread();
  if (it == sessions_.end()) {
    // A session the call could not take: a call left without any still ends.
    if (sessions_.empty() && signaling) signaling->Post(this, MSG_CHECKAUTODESTROY);
    return;
  }
  sessions_.erase(it);
  session->SignalState.disconnect(this);
  ReleaseChannels(session->id());
  // Checked later, not here inside the session layer's tear-down; a session
  // that joins in the meantime keeps the call.
  if (signaling) signaling->Post(this, MSG_CHECKAUTODESTROY);
}

void CVR_Call::ReleaseChannels(const std::string& session_id) {
  ChannelManager* channels = client_->channel_manager();
  if (VideoChannel* channel = Take(&video_channels_, session_id)) channels->DestroyVideoChannel(channel);
  if (ControlChannel* channel = Take(&control_channels_, session_id)) channels->DestroyControlChannel(channel);
  if (SoundChannel* channel = Take(&sound_channels_, session_id)) channels->DestroySoundChannel(channel);
}

void CVR_Call::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_CHECKAUTODESTROY) return;
  // A session that joined since the removal keeps the call.
  if (sessions_.empty()) client_->DestroyCall(this);  // deletes this
}

void CVR_Call::OnSessionState(Session* session, Session::State state) { SignalSessionState(this, session, state); }

void CVR_Call::EnableChannels(bool enable) {
  for (Session* session : sessions_) {
    if (SoundChannel* channel = GetSoundChannel(session)) channel->Enable(enable);
    if (VideoChannel* channel = GetVideoChannel(session)) channel->Enable(enable);
    if (ControlChannel* channel = GetControlChannel(session)) channel->SetState(enable ? 1 : 0);
  }
  // This system renders nothing locally.
  client_->channel_manager()->SetLocalRenderer(nullptr);
}

SoundChannel* CVR_Call::GetSoundChannel(const Session* session) const { return Lookup(sound_channels_, session); }
VideoChannel* CVR_Call::GetVideoChannel(const Session* session) const { return Lookup(video_channels_, session); }
ControlChannel* CVR_Call::GetControlChannel(const Session* session) const { return Lookup(control_channels_, session); }

}  // namespace cricket
