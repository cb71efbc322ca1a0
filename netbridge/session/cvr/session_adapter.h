#pragma once
// A cricket::Session seen as the BaseSession the media channels use: its
// state signal raised again as the adapter's, everything else passed on.
// Owned by the channel that uses it, so it lives as long as that channel.
#include <string>

#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/session/cvr/base_session.h"

namespace cricket {

class SessionAdapter : public BaseSession, public sigslot::has_slots {
 public:
  explicit SessionAdapter(Session* session) : session_(session) {
    session_->SignalState.connect(this, &SessionAdapter::OnSessionState);
  }

  State state() const override { return session_->state(); }
  const SessionDescription* local_description() const override { return session_->local_description(); }
  const SessionDescription* remote_description() const override { return session_->remote_description(); }
  TransportChannel* CreateChannel(const std::string& name) override { return session_->CreateChannel(name); }
  TransportChannel* GetChannel(const std::string& name) override { return session_->GetChannel(name); }
  void DestroyChannel(const std::string& name) override { session_->DestroyChannel(name); }
  talk_base::Thread* signaling_thread() override { return session_->session_manager()->signaling_thread(); }
  Session* session() const { return session_; }

 private:
  void OnSessionState(Session*, Session::State state) { SignalState(this, state); }

  Session* session_;
};

}  // namespace cricket
