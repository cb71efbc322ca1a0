// The libnice transport. The agent, its streams and every libnice callback
// live on the worker thread's context; the transport object itself belongs
// to the signalling thread. The agent is made and torn down inside blocking
// hand-overs to the worker, so no libnice callback can run while or after the
// signalling thread destroys the transport: callbacks only run on the worker
// loop, and the tear-down disconnects them there first. What the worker
// posts back to the signalling thread is a message of the transport, removed
// with it.
#include <agent.h>
#include <errno.h>

#include <atomic>
#include <cstring>
#include <random>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/logging.h"
#include "netbridge/base/mutex.h"
#include "netbridge/base/thread_checks.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/port_allocator.h"
#include "netbridge/p2p/transport.h"

namespace cricket {

namespace {

// Each stream is added with exactly one component (nice_agent_add_stream(agent_, 1)), so component
// 1 is the only one. Signals and candidates for any other component are ignored.
constexpr guint kComponent = 1;

// Draws uniformly from the 64 characters: sizeof kChars is 65 with the terminating NUL, so the
// index range is 0..63. Each thread seeds its own generator once. For example, RandomToken(16)
// yields the 16-character password the stanza expects.
std::string RandomToken(size_t length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out(length, ' ');
  for (char& c : out) c = kChars[pick(gen)];
  return out;
}

// Server- and peer-reflexive candidates both become "stun", so after a round trip through TypeOf a
// peer-reflexive candidate comes back as server-reflexive.
const char* TypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "stun";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
    default:
      return "local";
  }
}

// "local" and any unrecognised name map to a host candidate.
NiceCandidateType TypeOf(const std::string& name) {
  if (name == "stun") return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  if (name == "relay") return NICE_CANDIDATE_TYPE_RELAYED;
  return NICE_CANDIDATE_TYPE_HOST;
}

// The stanza's view of a libnice candidate, without credentials.
Candidate FromNice(const NiceCandidate& nc, const std::string& channel_name) {
  // The priority is divided by 1000 into a float preference, and AddRemoteCandidate_w multiplies
  // by 1000 to get a priority back. For example, priority 2000 becomes preference 2.0. Username
  // and password are left empty here and filled in by the caller.
  Candidate c;
  c.name = channel_name;
  char text[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&nc.addr, text);
  c.address = text;
  c.port = static_cast<uint16_t>(nice_address_get_port(&nc.addr));
  c.preference = static_cast<float>(nc.priority) / 1000.0f;
  c.type = TypeName(nc.type);
  return c;
}

}  // namespace

class P2PTransport;

// One ICE stream of the transport's shared agent. Any thread may send through it, while
// writability, receive counts and the worker-only fields are changed only on the worker.
class P2PTransportChannel : public TransportChannel {
 public:
  P2PTransportChannel(P2PTransport* transport, std::string name, NiceAgent* agent, guint stream_id)
      : transport_(transport), name_(std::move(name)), agent_(agent), stream_id_(stream_id) {}

  const std::string& name() const override { return name_; }
  bool writable() const override { return writable_.load(); }

  // Returns the byte count from nice_agent_send, or -1 with EWOULDBLOCK when there is no selected
  // pair or the channel is closed. A negative send result sets EWOULDBLOCK and zero sets EIO; both
  // are returned as they are.
  int SendPacket(const char* data, size_t len) override {
    // No selected pair: answer at once, without the lock.
    if (!writable_.load()) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    // The writable flag read above may be stale, so closed_ is checked again under the lock that
    // Close() takes.
    talk_base::CritScope lock(&send_lock_);
    if (closed_) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    // Sending while holding send_lock_ makes Close() wait for this call to finish, so no send
    // reaches a stream that CloseChannel_w is about to remove.
    const gint sent = nice_agent_send(agent_, stream_id_, kComponent, static_cast<guint>(len), data);
    if (sent <= 0)
      error_ = sent < 0 ? EWOULDBLOCK : EIO;
    else
      sent_bytes_ += static_cast<uint64_t>(sent);
    return sent;
  }

  // Options are accepted and ignored.
  int SetOption(int, int) override { return 0; }
  int GetError() override { return error_.load(); }

  // libnice's selected pair, if any, with this channel's byte counts.
  bool GetStats(std::vector<ConnectionInfo>* infos) override {
    infos->clear();
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    // With no selected pair yet, the list stays empty but the call still reports success.
    if (!nice_agent_get_selected_pair(agent_, stream_id_, kComponent, &local, &remote)) return true;
    ConnectionInfo info;
    info.best_connection = true;
    info.writable = writable();
    info.local_candidate = FromNice(*local, name_);
    info.remote_candidate = FromNice(*remote, name_);
    info.sent_total_bytes = sent_bytes_.load();
    info.recv_total_bytes = recv_bytes_.load();
    infos->push_back(std::move(info));
    return true;
  }
  // Worker: a packet arrived.
  void CountReceived(size_t len) { recv_bytes_ += len; }

  guint stream_id() const { return stream_id_; }
  std::string local_username() const override { return local_username_; }
  std::string remote_username() const override { return remote_username_; }

  // Worker: the component's state changed; true when writability changed.
  bool SetWritable(bool writable) { return writable_.exchange(writable) != writable; }

  // Worker: no send may reach the agent from now on. Waits for a send in
  // flight on another thread.
  void Close() {
    // Taking the lock waits out a SendPacket already past its checks. Setting closed_ also stops
    // one that read writable_ just before it was cleared.
    talk_base::CritScope lock(&send_lock_);
    closed_ = true;
    writable_ = false;
  }

  P2PTransport* transport() const { return transport_; }
  // Remote credentials are set once, from the first remote candidate that carries a username.
  bool credentials_set = false;  // worker only
  // Set when gathering is first requested, so later ConnectChannels calls do not gather again.
  bool gathering = false;        // worker only
  // The username of the first local candidate seen on this stream.
  std::string local_username_;   // worker only
  std::string remote_username_;  // worker only

 private:
  P2PTransport* const transport_;
  const std::string name_;
  NiceAgent* const agent_;
  const guint stream_id_;
  // Read without a lock by any sender; written by the worker through SetWritable and by Close.
  std::atomic<bool> writable_{false};
  std::atomic<int> error_{0};
  talk_base::CriticalSection send_lock_;
  bool closed_ NB_GUARDED_BY(send_lock_) = false;
  std::atomic<uint64_t> sent_bytes_{0};
  std::atomic<uint64_t> recv_bytes_{0};
};

// Owns the libnice agent and one channel per name. Creating and destroying channels are blocking
// hand-overs to the worker; connecting and remote candidates are posted to it. channels_lock_
// exists because GetChannel and all_channels_writable may be called from other threads.
class P2PTransport : public Transport, public ClosureHandler {
 public:
  P2PTransport(talk_base::Thread* signaling, talk_base::Thread* worker, PortAllocator* allocator)
      : signaling_(signaling), worker_(worker), allocator_(allocator) {
    // Returns only after the agent exists, so every later call finds agent_ set.
    InvokeOn(worker_, [this] { CreateAgent_w(); });
  }

  ~P2PTransport() override {
    // The worker drops what was posted to it in the same turn as the
    // tear-down: cleared from here, a message it took just after the
    // tear-down could still be running while this object goes.
    InvokeOn(worker_, [this] {
      DestroyAgent_w();
      worker_->Clear(this);
    });
    // What the worker posted back is dropped here (and by MessageHandler's
    // destructor on every queue, also when the worker had already ended).
    signaling_->Clear(this);
    worker_->Clear(this);
  }

  // Capturing by reference is sound because InvokeOn waits. Gives back the existing channel for a
  // known name, or nullptr when libnice could not add a stream.
  TransportChannel* CreateChannel(const std::string& name) override {
    TransportChannel* channel = nullptr;
    InvokeOn(worker_, [&] { channel = CreateChannel_w(name); });
    return channel;
  }

  // The pointer stays owned by channels_ and is valid until DestroyChannel or the destructor
  // removes it.
  TransportChannel* GetChannel(const std::string& name) override {
    talk_base::MutexLock lock(channels_lock_);
    auto it = channels_.find(name);
    return it == channels_.end() ? nullptr : it->second.get();
  }

  // An unknown name does nothing.
  void DestroyChannel(const std::string& name) override {
    InvokeOn(worker_, [&] { DestroyChannel_w(name); });
  }

  void ConnectChannels() override {
    PostClosure(worker_, [this] {
      // Remembered so that channels created later start gathering as soon as they exist.
      connect_requested_ = true;
      std::vector<P2PTransportChannel*> all;
      {
        talk_base::MutexLock lock(channels_lock_);
        // Pointers are copied out and the lock released before gathering. A candidate signal
        // handled at once on the worker reaches ChannelOfStream_w, which takes this lock again.
        for (auto& [name, channel] : channels_) all.push_back(channel.get());
      }
      for (P2PTransportChannel* channel : all) StartGathering_w(channel);
    });
  }

  void OnRemoteCandidates(const std::vector<Candidate>& candidates) override {
    // The candidates are copied into the closure because the caller's vector may be gone before
    // the worker runs it.
    PostClosure(worker_, [this, candidates] { AddRemoteCandidates_w(candidates); });
  }

  bool all_channels_writable() const override {
    talk_base::MutexLock lock(channels_lock_);
    // No channels counts as not writable. Otherwise every channel must have a selected pair.
    if (channels_.empty()) return false;
    for (const auto& [name, channel] : channels_)
      if (!channel->writable()) return false;
    return true;
  }

  talk_base::Thread* signaling_thread() const override { return signaling_; }
  talk_base::Thread* worker_thread() const override { return worker_; }

  // Only closures are ever posted to this handler.
  void OnMessage(talk_base::Message* msg) override { RunClosure(msg); }

 private:
  // --- libnice callbacks (worker context) ---
  static void OnNewCandidate(NiceAgent*, NiceCandidate* candidate, gpointer data) {
    auto* self = static_cast<P2PTransport*>(data);
    // libnice's candidate is copied because the closure may run after the signal handler has
    // returned. The closure frees the copy.
    NiceCandidate* copy = nice_candidate_copy(candidate);
    self->OnWorker([self, copy] {
      self->OnNewCandidate_w(copy);
      nice_candidate_free(copy);
    });
  }
  static void OnGatheringDone(NiceAgent*, guint stream_id, gpointer data) {
    auto* self = static_cast<P2PTransport*>(data);
    self->OnWorker([self, stream_id] { self->FlushCandidates_w(stream_id); });
  }
  static void OnComponentState(NiceAgent*, guint stream_id, guint component, guint state, gpointer data) {
    auto* self = static_cast<P2PTransport*>(data);
    // Only component 1 exists; anything else is dropped before any hand-over.
    if (component != kComponent) return;
    self->OnWorker([self, stream_id, state] { self->OnComponentState_w(stream_id, state); });
  }
  static void OnReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    // The data pointer here is the channel given to nice_agent_attach_recv, not the transport. It
    // runs on the worker context that the receive was attached to.
    auto* channel = static_cast<P2PTransportChannel*>(data);
    channel->CountReceived(len);
    channel->SignalReadPacket(channel, buf, len);
  }

  // libnice may emit a queued signal from whatever thread next releases the
  // agent's lock (a pump's send, say): such emissions are moved to the
  // worker. The send lock keeps them inside the transport's lifetime.
  void OnWorker(std::function<void()> f) {
    if (worker_->IsCurrent())
      f();
    else
      PostClosure(worker_, std::move(f));
  }

  void CreateAgent_w() {
    NB_DCHECK_RUN_ON(worker_);
    // The agent is bound to the worker's GLib context, so its timers and callbacks run on the
    // worker loop.
    agent_ = nice_agent_new(worker_->context(), NICE_COMPATIBILITY_GOOGLE);
    // Both agents stay controlling (Google mode connects only so); no UPnP,
    // which would multicast off the host; UDP only.
    g_object_set(G_OBJECT(agent_), "upnp", FALSE, "controlling-mode", TRUE, "ice-tcp", FALSE, nullptr);
    for (const std::string& text : allocator_->local_addresses()) {
      NiceAddress address;
      nice_address_init(&address);
      // Entries that do not parse as IP addresses are skipped with a warning; the rest are added.
      if (!nice_address_set_from_string(&address, text.c_str())) {
        LOG(LS_WARNING) << "Local address " << text << " is not an IP address";
        continue;
      }
      nice_agent_add_local_address(agent_, &address);
    }
    std::string stun;
    uint16_t stun_port = 0;
    // STUN is configured only when the allocator supplies a server.
    if (allocator_->stun_server(&stun, &stun_port))
      g_object_set(G_OBJECT(agent_), "stun-server", stun.c_str(), "stun-server-port", guint(stun_port), nullptr);
    // Each handler gets `this` as its data, which lets DestroyAgent_w disconnect all of them by
    // that pointer.
    g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(&P2PTransport::OnNewCandidate), this);
    g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(&P2PTransport::OnGatheringDone), this);
    g_signal_connect(agent_, "component-state-changed", G_CALLBACK(&P2PTransport::OnComponentState), this);
  }

  // All channels are taken out under the lock first, so GetChannel on another thread finds none.
  // Each is closed before the handlers are disconnected and the agent released. The channels
  // themselves are freed when the local map goes out of scope.
  void DestroyAgent_w() {
    NB_DCHECK_RUN_ON(worker_);
    std::map<std::string, std::unique_ptr<P2PTransportChannel>> channels;
    {
      talk_base::MutexLock lock(channels_lock_);
      channels.swap(channels_);
    }
    for (auto& [name, channel] : channels) CloseChannel_w(channel.get());
    g_signal_handlers_disconnect_by_data(agent_, this);
    g_object_unref(agent_);
    agent_ = nullptr;
  }

  P2PTransportChannel* CreateChannel_w(const std::string& name) {
    NB_DCHECK_RUN_ON(worker_);
    // A repeated name returns the channel that already exists instead of adding a second stream.
    if (P2PTransportChannel* existing = static_cast<P2PTransportChannel*>(GetChannel(name))) return existing;
    const guint stream_id = nice_agent_add_stream(agent_, 1);
    if (stream_id == 0) {
      LOG(LS_ERROR) << "Could not add an ICE stream for " << name;
      return nullptr;
    }
    auto owned = std::make_unique<P2PTransportChannel>(this, name, agent_, stream_id);
    P2PTransportChannel* channel = owned.get();
    // Received packets are delivered on the worker context, with the channel as callback data.
    nice_agent_attach_recv(agent_, stream_id, kComponent, worker_->context(), &P2PTransport::OnReceive, channel);
    {
      talk_base::MutexLock lock(channels_lock_);
      channels_[name] = std::move(owned);
    }
    // Remote candidates that arrived before this channel existed were held in pending_ and are
    // applied now.
    auto pending = pending_.find(name);
    if (pending != pending_.end()) {
      std::vector<Candidate> kept = std::move(pending->second);
      pending_.erase(pending);
      AddRemoteCandidates_w(kept);
    }
    // If ConnectChannels already ran, a late channel starts gathering here.
    if (connect_requested_) StartGathering_w(channel);
    return channel;
  }

  void DestroyChannel_w(const std::string& name) {
    NB_DCHECK_RUN_ON(worker_);
    std::unique_ptr<P2PTransportChannel> channel;
    {
      talk_base::MutexLock lock(channels_lock_);
      // The channel is removed from the map under the lock before it is closed, so other threads
      // can no longer find it. The unique_ptr frees it when this function returns.
      auto it = channels_.find(name);
      if (it == channels_.end()) return;
      channel = std::move(it->second);
      channels_.erase(it);
    }
    // The stream's buffered local candidates and gathering-done mark are dropped along with it.
    local_.erase(channel->stream_id());
    CloseChannel_w(channel.get());
  }

  void CloseChannel_w(P2PTransportChannel* channel) {
    NB_DCHECK_RUN_ON(worker_);
    // The order matters. Listeners are told first; Close then waits for any send in flight and
    // blocks new ones; then receive callbacks are detached so OnReceive stops getting this
    // pointer; only after that is the stream removed.
    channel->SignalDestroyed(channel);
    channel->Close();
    nice_agent_attach_recv(agent_, channel->stream_id(), kComponent, worker_->context(), nullptr, nullptr);
    nice_agent_remove_stream(agent_, channel->stream_id());
  }

  void StartGathering_w(P2PTransportChannel* channel) {
    NB_DCHECK_RUN_ON(worker_);
    if (channel->gathering) return;
    // The flag is set even if gathering fails, so a failed stream is not retried.
    channel->gathering = true;
    if (!nice_agent_gather_candidates(agent_, channel->stream_id()))
      LOG(LS_ERROR) << "Gathering candidates failed for " << channel->name();
  }

  P2PTransportChannel* ChannelOfStream_w(guint stream_id) {
    NB_DCHECK_RUN_ON(worker_);
    talk_base::MutexLock lock(channels_lock_);
    // A linear search by stream id. It returns nullptr for a stream whose channel was already
    // destroyed, and the callers then drop the event.
    for (auto& [name, channel] : channels_)
      if (channel->stream_id() == stream_id) return channel.get();
    return nullptr;
  }

  void OnNewCandidate_w(NiceCandidate* nc) {
    NB_DCHECK_RUN_ON(worker_);
    P2PTransportChannel* channel = ChannelOfStream_w(nc->stream_id);
    // Candidates are kept only for a live channel, component 1 and UDP.
    if (!channel || nc->component_id != kComponent || nc->transport != NICE_CANDIDATE_TRANSPORT_UDP) return;
    Candidate c = FromNice(*nc, channel->name());
    // Without a username on the candidate, the stream's local ufrag is used instead. The password
    // from the same call is freed unused.
    if (nc->username) {
      c.username = nc->username;
    } else {
      gchar* ufrag = nullptr;
      gchar* pwd = nullptr;
      if (nice_agent_get_local_credentials(agent_, nc->stream_id, &ufrag, &pwd)) c.username = ufrag;
      g_free(ufrag);
      g_free(pwd);
    }
    // Google mode gives no candidate password; the stanza wants 16 characters.
    c.password = nc->password && *nc->password ? std::string(nc->password) : RandomToken(16);
    if (channel->local_username_.empty()) channel->local_username_ = c.username;
    // Candidates wait per stream until gathering is done. After that, each new candidate is
    // flushed on its own at once.
    LocalCandidates& local = local_[nc->stream_id];
    local.candidates.push_back(std::move(c));
    if (local.done) FlushCandidates_w(nc->stream_id);
  }

  void FlushCandidates_w(guint stream_id) {
    NB_DCHECK_RUN_ON(worker_);
    // Called on gathering-done and for each later candidate. An empty batch only sets the done
    // mark.
    LocalCandidates& local = local_[stream_id];
    local.done = true;
    if (local.candidates.empty()) return;
    // The vector is cleared after the move so it is empty for the next candidates.
    std::vector<Candidate> ready = std::move(local.candidates);
    local.candidates.clear();
    // Posted as a message of this transport, so it is dropped if the transport is destroyed first.
    PostClosure(signaling_, [this, ready] { SignalCandidatesReady(this, ready); });
  }

  void OnComponentState_w(guint stream_id, guint state) {
    NB_DCHECK_RUN_ON(worker_);
    P2PTransportChannel* channel = ChannelOfStream_w(stream_id);
    if (!channel) return;
    LOG(LS_INFO) << "Channel " << channel->name() << ": ICE state "
                 << nice_component_state_to_string(NiceComponentState(state));
    // Only READY counts as writable, and SetWritable reports whether the flag flipped. For
    // example, CONNECTED to READY signals true and READY to FAILED signals false, while CONNECTING
    // to CONNECTED returns here without a signal.
    if (!channel->SetWritable(state == NICE_COMPONENT_STATE_READY)) return;
    // The channel's signal fires on the worker; the transport's own signal is posted to the
    // signalling thread.
    channel->SignalWritableState(channel);
    PostClosure(signaling_, [this] { SignalWritableState(this); });
  }

  void AddRemoteCandidates_w(const std::vector<Candidate>& candidates) {
    NB_DCHECK_RUN_ON(worker_);
    for (const Candidate& c : candidates) {
      P2PTransportChannel* channel = static_cast<P2PTransportChannel*>(GetChannel(c.name));
      if (!channel) {
        // Held under the channel's name until CreateChannel_w makes that channel.
        pending_[c.name].push_back(c);
        continue;
      }
      AddRemoteCandidate_w(channel, c);
    }
  }

  void AddRemoteCandidate_w(P2PTransportChannel* channel, const Candidate& c) {
    NB_DCHECK_RUN_ON(worker_);
    // Non-UDP candidates are ignored, matching the UDP-only agent.
    if (c.protocol != "udp") return;
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, c.address.c_str())) {
      LOG(LS_WARNING) << "Remote candidate for " << c.name << " has no IP address";
      return;
    }
    nice_address_set_port(&address, c.port);
    // Credentials first: a check that came before the candidates made libnice
    // learn a peer-reflexive candidate it can only check with them.
    if (!channel->credentials_set && !c.username.empty()) {
      // A candidate without a password gets 16 random characters.
      const std::string pwd = c.password.empty() ? RandomToken(16) : c.password;
      nice_agent_set_remote_credentials(agent_, channel->stream_id(), c.username.c_str(), pwd.c_str());
      channel->credentials_set = true;
      channel->remote_username_ = c.username;
    }
    // A candidate libnice already learned is not added again (that can
    // abort the agent over its selected pair).
    bool known = false;
    GSList* remote = nice_agent_get_remote_candidates(agent_, channel->stream_id(), kComponent);
    for (GSList* i = remote; i; i = i->next) {
      auto* r = static_cast<NiceCandidate*>(i->data);
      if (nice_address_equal(&r->addr, &address)) known = true;
      // Each listed candidate is freed here, and then the list itself.
      nice_candidate_free(r);
    }
    g_slist_free(remote);
    if (known) return;

    NiceCandidate* nc = nice_candidate_new(TypeOf(c.type));
    nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    nc->addr = address;
    nc->stream_id = channel->stream_id();
    nc->component_id = kComponent;
    // The preference is turned back into a priority; for example 2.0 becomes 2000.
    nc->priority = static_cast<guint32>(c.preference * 1000.0f);
    nc->username = g_strdup(c.username.c_str());
    // Every remote candidate gets the foundation "1".
    g_strlcpy(nc->foundation, "1", sizeof nc->foundation);
    GSList* list = g_slist_append(nullptr, nc);
    // The call returns how many candidates were added, so a result below 1 means this one was
    // refused.
    if (nice_agent_set_remote_candidates(agent_, channel->stream_id(), kComponent, list) < 1)
      LOG(LS_WARNING) << "libnice refused a remote candidate for " << c.name;
    g_slist_free(list);
    nice_candidate_free(nc);
  }

  // The candidates queued for a stream, and whether its gathering has finished.
  struct LocalCandidates {
    std::vector<Candidate> candidates;
    bool done = false;
  };

  talk_base::Thread* const signaling_;
  talk_base::Thread* const worker_;
  PortAllocator* const allocator_;
  // Set in the constructor's hand-over and cleared in the destructor's.
  NiceAgent* agent_ = nullptr;  // worker only
  // Mutable so that the const all_channels_writable can lock it.
  mutable talk_base::Mutex channels_lock_;
  std::map<std::string, std::unique_ptr<P2PTransportChannel>> channels_ NB_GUARDED_BY(channels_lock_);
  // Worker only:
  std::map<std::string, std::vector<Candidate>> pending_;
  // Keyed by libnice stream id. An entry is created on first use and erased with its channel.
  std::map<guint, LocalCandidates> local_;
  // Set once by ConnectChannels and never cleared.
  bool connect_requested_ = false;
};

// Construction waits on the worker for the agent, so the worker must be running its loop unless
// this is called on the worker itself.
std::unique_ptr<Transport> CreateP2PTransport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread,
                                              PortAllocator* allocator) {
  return std::make_unique<P2PTransport>(signaling_thread, worker_thread, allocator);
}

}  // namespace cricket
