#pragma once
// What the media channels need of a Jingle session: its state and its
// descriptions (raised and read on the signalling thread) and its transport
// channels by name (created and destroyed on the worker thread).
// SessionAdapter maps a cricket::Session onto it; tests use fakes.
#include <string>

#include "netbridge/base/sigslot.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_description.h"
#include "netbridge/p2p/transport.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class BaseSession {
 public:
  // The session layer's state codes, declared once there.
  using State = Session::State;
  using enum Session::State;

  virtual ~BaseSession() = default;

  virtual State state() const = 0;
  // nullptr until the session has one.
  virtual const SessionDescription* local_description() const = 0;
  virtual const SessionDescription* remote_description() const = 0;

  // The transport channel of that name, made on first request.
  virtual TransportChannel* CreateChannel(const std::string& name) = 0;
  virtual TransportChannel* GetChannel(const std::string& name) = 0;
  virtual void DestroyChannel(const std::string& name) = 0;

  // The session manager's signalling thread.
  virtual talk_base::Thread* signaling_thread() = 0;

  sigslot::signal2<BaseSession*, State> SignalState;
};

}  // namespace cricket
