#include "deskhost/server/connection_table.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "platform/socket_options.h"

namespace cv::deskhost {

using platform::Socket;

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(other.table_), entry_(other.entry_), record_kind_(other.record_kind_) {
  other.table_ = nullptr;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = other.table_;
    entry_ = other.entry_;
    record_kind_ = other.record_kind_;
    other.table_ = nullptr;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { Release(); }

void ConnectionSlot::Release() {
  if (!table_) return;
  ConnectionTable* table = table_;
  table_ = nullptr;
  table->Release(entry_);
}

// Only the slot's own thread uses the socket, and only that thread erases
// its entry; the table's lock guards the list and the counts.
Socket& ConnectionSlot::socket() { return entry_->socket; }
uint32_t ConnectionSlot::address() const { return PeerAddress(entry_->peer); }
uint64_t ConnectionSlot::peer() const { return entry_->peer; }
bool ConnectionSlot::evicted() const { return entry_->evicted; }

uint64_t PeerKey(uint32_t address) { return address; }
uint64_t LocalUserPeerKey(int user) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(user)) + 1) << 32 | htonl(INADDR_LOOPBACK);
}
uint32_t PeerAddress(uint64_t peer) { return static_cast<uint32_t>(peer); }
int PeerOtherUser(uint64_t peer) { return (peer >> 32) == 0 ? -1 : static_cast<int>((peer >> 32) - 1); }
void ConnectionSlot::BeginSession() { table_->BeginSession(entry_); }
bool ConnectionSlot::SetStage(Stage stage) { return table_->SetStage(entry_, stage); }

ConnectionTable::Refusal ConnectionTable::Take(Socket& s, uint64_t peer, uint64_t now_ms, ConnectionSlot& slot,
                                               std::optional<Taken>* taken, HeldAnswers held) {
  using Stage = ConnectionSlot::Stage;
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.size() >= static_cast<size_t>(kMaxThreads)) return Refuse(peer, now_ms, Refusal::kFull);
  // The places held: every connection whose place was not given away; and
  // how many of them a peer holds that have not authenticated.
  const auto holding = [this](uint64_t p) {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [p](const auto& e) { return !e.evicted && !e.session && e.peer == p; }));
  };
  const auto places = std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.evicted; });
  const int own = holding(peer);
  if (PeerAddress(peer) != 0 && own >= kMaxUnauthenticatedPerAddress) {
    return Refuse(peer, now_ms, Refusal::kAddressBusy);
  }
  if (places >= kMaxConnections) {
    const bool flooding = Flooding(peer, now_ms);
    const bool held_answer_due =
        held == HeldAnswers::kTake ||
        (held == HeldAnswers::kTakeRarely &&
         (!held_answer_taken_ms_ || now_ms - *held_answer_taken_ms_ >= kHeldAnswerTakeMs) && !flooding);
    ConnectionSlot::Entry* victim = nullptr;
    std::tuple<bool, int, uint64_t> best;  // held answer last, then the most places held, then the oldest
    for (auto& e : entries_) {
      if (e.evicted || e.session) continue;
      // Afterwards that peer holds no fewer than this one; a peer without a
      // place may take anyone's.
      const int theirs = holding(e.peer);
      if (own > 0 && theirs < own + 2) continue;
      if (e.stage == Stage::kAnswering || (e.stage == Stage::kHeldAnswer && !held_answer_due)) continue;
      // A request that has arrived is about to be read by its thread, which
      // a busy machine may not have run yet.
      if (e.stage == Stage::kWaiting) {
        auto unread = platform::UnreadBytes(e.socket);
        if ((unread && *unread > 0) || (flooding && now_ms - e.since_ms < kYoungPlaceMs)) continue;
      }
      const auto rank = std::make_tuple(e.stage == Stage::kHeldAnswer, -theirs, e.since_ms);
      if (!victim || rank < best) {
        victim = &e;
        best = rank;
      }
    }
    if (!victim) return Refuse(peer, now_ms, Refusal::kFull);
    // Its thread wakes, ends without answering and gives the slot back.
    victim->evicted = true;
    victim->socket.Shutdown();
    const bool held_answer = victim->stage == Stage::kHeldAnswer;
    if (held_answer && held == HeldAnswers::kTakeRarely) held_answer_taken_ms_ = now_ms;
    if (taken) *taken = Taken{victim->peer, held_answer};
  }
  entries_.emplace_back(std::move(s), peer, now_ms);
  slot = ConnectionSlot(this, std::prev(entries_.end()));
  return Refusal::kNone;
}

bool ConnectionTable::Flooding(uint64_t peer, uint64_t now_ms) const {
  const auto it = refused_.find(peer);
  return it != refused_.end() && now_ms < it->second.flooding_until_ms;
}

ConnectionTable::Refusal ConnectionTable::Refuse(uint64_t peer, uint64_t now_ms, Refusal why) {
  auto it = refused_.find(peer);
  if (it == refused_.end()) {
    if (refused_.size() >= kRefusedPeers && now_ms - refused_swept_ms_ >= kFloodWindowMs) {
      refused_swept_ms_ = now_ms;
      std::erase_if(refused_, [now_ms](const auto& r) {
        return now_ms >= r.second.flooding_until_ms && now_ms - r.second.window_ms >= kFloodWindowMs;
      });
    }
    if (refused_.size() >= kRefusedPeers) return why;
    it = refused_.emplace(peer, Refused{}).first;
  }
  Refused& r = it->second;
  if (r.count == 0 || now_ms - r.window_ms >= kFloodWindowMs) {
    r.window_ms = now_ms;
    r.count = 0;
  }
  if (++r.count >= kFloodRefusals) r.flooding_until_ms = now_ms + kFloodMemoryMs;
  return why;
}

void ConnectionTable::BeginSession(std::list<ConnectionSlot::Entry>::iterator entry) {
  std::lock_guard<std::mutex> lock(lock_);
  entry->session = true;
}

bool ConnectionTable::SetStage(std::list<ConnectionSlot::Entry>::iterator entry, ConnectionSlot::Stage stage) {
  std::lock_guard<std::mutex> lock(lock_);
  if (entry->evicted) return false;
  entry->stage = stage;
  return true;
}

void ConnectionTable::Release(std::list<ConnectionSlot::Entry>::iterator entry) {
  // The last touch of the table: once the list is empty its owner may be
  // destroyed, so nothing follows the notification but the unlock.
  std::lock_guard<std::mutex> lock(lock_);
  entry->socket.Shutdown();
  entries_.erase(entry);
  changed_.notify_all();
}

void ConnectionTable::ShutdownAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& e : entries_) e.socket.Shutdown();
}

void ConnectionTable::WaitEmpty() {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return entries_.empty(); });
}

bool ConnectionTable::WaitNoSessions(int timeout_ms) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return std::none_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.session; });
  });
}

}  // namespace cv::deskhost
