#pragma once
// CVR_Call: the Jingle sessions of one peer and their media channels. The
// media session client makes the call for the peer's first session and hands
// it every further one; the call asks the channel manager for one channel
// per content, accepts and terminates sessions for the call client, passes
// the sessions' states on, and has its client destroy it once its last
// session is gone. Signalling thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/session.h"

namespace cricket {

class ControlChannel;
class MediaSessionClient;
class SessionDescription;
class SoundChannel;
class VideoChannel;

class CVR_Call : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  enum { MSG_CHECKAUTODESTROY = 1 };

  CVR_Call(MediaSessionClient* client, bool video);
  // Removes the sessions still held and has the session manager destroy them.
  ~CVR_Call() override;
  CVR_Call(const CVR_Call&) = delete;
  CVR_Call& operator=(const CVR_Call&) = delete;

  uint32_t id() const { return id_; }
  bool video() const { return video_; }
  MediaSessionClient* client() const { return client_; }
  const std::vector<Session*>& sessions() const { return sessions_; }
  bool HasSession(const Session* session) const;

  // A new session of the call's peer: its channels, the control channel
  // connected, then STATE_RECEIVEDINITIATE raised for the call client.
  void IncomingSession(Session* session, const SessionDescription* offer);
  // Makes a channel for each content of the offer; true when every one was
  // made (the session then belongs to the call).
  bool AddSession(Session* session, const SessionDescription* offer);
  // Accepts a session of the call with the answer to its offer; a session
  // outside the call is left alone.
  void AcceptSession(Session* session);
  void TerminateSession(Session* session);
  // Terminates every session of the call.
  void Terminate();
  // The session layer is destroying the session: its channels go, and a
  // check for the call's end is posted.
  void RemoveSession(Session* session);
  // Enables or disables every channel of the call's sessions.
  void EnableChannels(bool enable);

  SoundChannel* GetSoundChannel(const Session* session) const;
  VideoChannel* GetVideoChannel(const Session* session) const;
  ControlChannel* GetControlChannel(const Session* session) const;
  void ConnectControlChannel(Session* session);

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal3<CVR_Call*, Session*, Session::State> SignalSessionState;

 private:
  void OnSessionState(Session* session, Session::State state);
  // Destroys the channels recorded under the session's id.
  void ReleaseChannels(const std::string& session_id);

  uint32_t id_;
  MediaSessionClient* client_;
  std::vector<Session*> sessions_;
  std::map<std::string, SoundChannel*> sound_channels_;
  std::map<std::string, VideoChannel*> video_channels_;
  std::map<std::string, ControlChannel*> control_channels_;
  bool video_;
};

}  // namespace cricket
