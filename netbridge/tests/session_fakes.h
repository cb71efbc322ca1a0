/*
 * FakeTransport hands out FakeChannels by name and writes what the session layer does to it into a
 * TransportRecord that it shares with the test, so the test can still read that record after the
 * transport is deleted. Tests drive the transport from outside. SetWritable flips one channel and
 * fires SignalWritableState. RaiseCandidates fires SignalCandidatesReady as though local
 * candidates had been found. FakeClient answers the description callbacks of the session layer and
 * logs each session created and destroyed.
 */
#pragma once
// An in-memory transport and a recording session client for the session
// layer's tests: the transport's channels become writable when a test says
// so, and it keeps every remote candidate it is given.
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_description.h"
#include "netbridge/p2p/transport.h"
#include "netbridge/tests/parse_xml.h"

namespace cricket::test {

using netbridge_test::ParseXml;

// A channel that accepts every packet while writable_ is true, reporting the whole length as sent,
// and otherwise fails with -1 and EWOULDBLOCK. writable_ is public so that FakeTransport can set
// it and read it across the channel map.
class FakeChannel : public TransportChannel {
 public:
  explicit FakeChannel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  bool writable() const override { return writable_; }
  int SendPacket(const char*, size_t len) override {
    if (!writable_) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    return static_cast<int>(len);
  }
  int SetOption(int, int) override { return 0; }
  int GetError() override { return error_; }
  bool writable_ = false;

 private:
  std::string name_;
  int error_ = 0;
};

// What a test sees of a transport, also after the session deleted it.
struct TransportRecord {
  // Cleared by ~FakeTransport, which is how a test sees that the session layer deleted the
  // transport.
  bool alive = true;
  int connect_calls = 0;
  std::vector<Candidate> remote;
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<TransportRecord> record) : record_(std::move(record)) {}
  ~FakeTransport() override { record_->alive = false; }
  TransportChannel* CreateChannel(const std::string& name) override {
    // operator[] inserts an empty pointer for a new name, so a second CreateChannel with the same
    // name returns the existing channel rather than replacing it.
    auto& c = channels_[name];
    if (!c) c = std::make_unique<FakeChannel>(name);
    return c.get();
  }
  TransportChannel* GetChannel(const std::string& name) override {
    auto it = channels_.find(name);
    return it == channels_.end() ? nullptr : it->second.get();
  }
  void DestroyChannel(const std::string& name) override { channels_.erase(name); }
  void ConnectChannels() override { ++record_->connect_calls; }
  void OnRemoteCandidates(const std::vector<Candidate>& candidates) override {
    record_->remote.insert(record_->remote.end(), candidates.begin(), candidates.end());
  }
  talk_base::Thread* signaling_thread() const override { return nullptr; }
  talk_base::Thread* worker_thread() const override { return nullptr; }
  bool all_channels_writable() const override {
    // With no channels this is false rather than a vacuous true, so a session that never made a
    // channel cannot count as fully writable.
    if (channels_.empty()) return false;
    for (const auto& [name, c] : channels_) {
      if (!c->writable_) return false;
    }
    return true;
  }
  void SetWritable(const std::string& name, bool writable) {
    channels_.at(name)->writable_ = writable;
    // Fires after every change, to false as well, so listeners re-read all_channels_writable()
    // instead of trusting the flag they were given.
    SignalWritableState(this);
  }
  void RaiseCandidates(const std::vector<Candidate>& candidates) { SignalCandidatesReady(this, candidates); }

 private:
  std::shared_ptr<TransportRecord> record_;
  std::map<std::string, std::unique_ptr<FakeChannel>> channels_;
};

// One content per session, named after its namespace's last path part; a
// description with refuse='1' is refused.
class FakeClient : public SessionClient {
 public:
  void OnSessionCreate(Session* session, bool received_initiate) override {
    created.push_back({session, received_initiate});
  }
  void OnSessionDestroy(Session* session) override { destroyed.push_back(session); }
  std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    // Only the exact value "1" refuses; a missing attribute or any other value goes on to build a
    // description.
    if (element->findAttribute("refuse") == "1") return nullptr;
    auto d = std::make_unique<SessionDescription>();
    const std::string ns = element->xmlns();
    d->AddContent(ns.substr(ns.rfind('/') + 1), ns, std::make_unique<ContentDescription>());
    return d;
  }
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description) override {
    // Null or empty input yields no element, which leaves the caller to send its stanza without a
    // description.
    if (!description || description->contents().empty()) return nullptr;
    auto e = std::make_unique<buzz::XmlElement>("description");
    // Only the first content's type becomes the namespace; any further contents are not written.
    e->setXmlns(description->contents().front().type);
    return e;
  }
  // One entry per created session, paired with the received_initiate flag: true when the session
  // came from an incoming initiate.
  std::vector<std::pair<Session*, bool>> created;
  std::vector<Session*> destroyed;
};

// Test names for the two candidate dialects.
inline std::string DialectName(SessionDialect dialect) {
  return dialect == SessionDialect::kCandidates ? "Candidates" : "TransportInfo";
}

}  // namespace cricket::test
