#pragma once
// The ICE transport of one session: a libnice agent on the worker thread with
// one stream per channel name ("control", "rvideo", "rtp", "rtcp", ...).
// Candidates travel as plain records; the session layer turns them into and
// out of stanzas.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class PortAllocator;

struct Candidate {
  std::string name;  // the channel it belongs to
  std::string address;
  uint16_t port = 0;
  float preference = 1.0f;  // ICE priority / 1000
  std::string username;     // 16 characters
  std::string password;     // 16 characters
  std::string protocol = "udp";
  std::string type = "local";  // "local", "stun" or "relay"
  std::string network = "0";
  int generation = 0;
};

// What a transport channel can tell of its connection: the pair ICE
// selected (no credentials) and the bytes the channel moved in all.
struct ConnectionInfo {
  bool best_connection = false;  // the pair in use
  bool writable = false;
  Candidate local_candidate;
  Candidate remote_candidate;
  uint64_t sent_total_bytes = 0;
  uint64_t recv_total_bytes = 0;
};

// One named channel of a transport. Packets and state changes are raised on
// the worker thread; SendPacket may be called from any thread and is
// serialised by the channel's send lock.
class TransportChannel {
 public:
  virtual ~TransportChannel() = default;
  virtual const std::string& name() const = 0;
  virtual bool writable() const = 0;
  // Bytes sent, or -1 with GetError() == EWOULDBLOCK while not writable.
  virtual int SendPacket(const char* data, size_t len) = 0;
  virtual int SetOption(int option, int value) = 0;
  virtual int GetError() = 0;
  // Worker thread, until SignalDestroyed: the channel's connections in
  // place of `infos` (none while no pair is selected); false when the
  // channel cannot tell.
  virtual bool GetStats(std::vector<ConnectionInfo>* infos) {
    infos->clear();
    return false;
  }
  // The ICE usernames of this end and of the peer's first candidate (empty
  // while unknown); both ends see the same pair mirrored, which lets a
  // protocol on top pick one end without talking. Worker thread.
  virtual std::string local_username() const { return {}; }
  virtual std::string remote_username() const { return {}; }

  sigslot::signal1<TransportChannel*> SignalWritableState;
  sigslot::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;
  // Raised on the worker just before the channel goes away; from then on no
  // packet is delivered and SendPacket must not be called.
  sigslot::signal1<TransportChannel*> SignalDestroyed;
};

// All channels of one session. Created, used and destroyed on the signalling
// thread; the agent itself lives on the worker thread.
class Transport {
 public:
  virtual ~Transport() = default;
  // The work runs on the worker (a blocking hand-over when called from
  // another thread); returns the existing channel when the name is taken.
  virtual TransportChannel* CreateChannel(const std::string& name) = 0;
  virtual TransportChannel* GetChannel(const std::string& name) = 0;
  virtual void DestroyChannel(const std::string& name) = 0;
  // Starts gathering local candidates for every channel, those created so far
  // and those created later.
  virtual void ConnectChannels() = 0;
  // Remote candidates for a channel that does not exist yet are kept until
  // it is created.
  virtual void OnRemoteCandidates(const std::vector<Candidate>& candidates) = 0;
  virtual bool all_channels_writable() const = 0;
  virtual talk_base::Thread* signaling_thread() const = 0;
  virtual talk_base::Thread* worker_thread() const = 0;

  // Raised on the signalling thread.
  sigslot::signal2<Transport*, const std::vector<Candidate>&> SignalCandidatesReady;
  sigslot::signal1<Transport*> SignalWritableState;
};

// Makes the libnice transport of a session.
std::unique_ptr<Transport> CreateP2PTransport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread,
                                              PortAllocator* allocator);

}  // namespace cricket
