// The session manager and its sessions over an in-memory transport: what
// each message does to a session's state, what it answers, who may speak
// for a session, the dialect of the candidates, "in progress", and how
// sessions end.
#include <gloox/client.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/thread.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_manager_task.h"
#include "netbridge/tests/session_fakes.h"

namespace cricket {
namespace {

using test::FakeClient;
using test::FakeTransport;
using test::ParseXml;
using test::TransportRecord;

// The fixture registers client_ for both kNs and kNsRv; a description in any other namespace has
// no client.
constexpr const char* kNs = "http://www.google.com/session/dc";
constexpr const char* kNsRv = "http://www.google.com/session/rv";
constexpr const char* kSelf = "nb@localhost/cvr";
constexpr const char* kPeer = "nb@localhost/viewer";
// Same bare JID as kPeer but a different resource, so only a check on the full JID can tell the
// two apart.
constexpr const char* kOtherResource = "nb@localhost/other";
// A different bare JID altogether.
constexpr const char* kStranger = "eve@localhost/x";
constexpr const char* kP2P = "http://www.google.com/transport/p2p";

// FakeClient turns this into one content named "dc".
const std::string kDescription = std::string("<description xmlns='") + kNs + "'/>";
const std::string kCandidate =
    "<candidate name='control' address='127.0.0.1' port='40000' preference='1.0' "
    "username='abcdefghijklmnop' password='ABCDEFGHIJKLMNOP' protocol='udp' "
    "type='local' network='0' generation='0'/>";

// An iq set with the fixed iq id m1, addressed to kSelf unless to is given. An empty type still
// writes type='' rather than leaving the attribute out.
std::string Stanza(const std::string& from, const std::string& type, const std::string& sid,
                   const std::string& initiator, const std::string& body = "", const std::string& to = kSelf) {
  return "<iq type='set' id='m1' from='" + from + "' to='" + to +
         "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + sid + "' initiator='" +
         initiator + "'>" + body + "</session></iq>";
}

// "result", the error condition of an error answer, or the session type of a set.
std::string Outcome(const std::string& xml) {
  auto stanza = ParseXml(xml);
  if (!stanza) return "unparsable";
  const std::string type = stanza->findAttribute("type");
  if (type == "result") return "result";
  if (type == "error") {
    const buzz::XmlElement* error = stanza->findChild("error");
    if (!error || error->children().empty()) return "error without condition";
    // The condition is the first child's name, e.g. item-not-found for an error shaped like
    // MakeError's. A set without a session element gives "?".
    return error->children().front()->name();
  }
  const buzz::XmlElement* session = stanza->findChild("session");
  return session ? session->findAttribute("type") : "?";
}

// Builds one manager whose transport factory keeps track of every transport it makes. Through
// signals it collects every outgoing stanza as text and every state change of every session.
class SessionTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  SessionTest() {
    // The test thread is wrapped so that the deletions the manager posts can be run by RunPosted.
    // It is unwrapped in the destructor, after the manager is gone.
    main_.WrapCurrent();
    manager_ = MakeManager();
    manager_->AddClient(kNs, &client_);
    manager_->AddClient(kNsRv, &client_);
  }
  ~SessionTest() override {
    // The manager goes first, so sessions still open end while the thread is still wrapped.
    manager_.reset();
    main_.UnwrapCurrent();
  }

  std::unique_ptr<SessionManager> MakeManager() {
    auto m = std::make_unique<SessionManager>(
        [this]() -> std::unique_ptr<Transport> {
          // Records and transports are appended in creation order, one per session, so index i is
          // the transport of the i-th session created on this manager.
          records_.push_back(std::make_shared<TransportRecord>());
          auto t = std::make_unique<FakeTransport>(records_.back());
          transports_.push_back(t.get());
          return t;
        },
        nullptr);
    m->SignalOutgoingMessage.connect(this, &SessionTest::OnOutgoing);
    m->SignalRequestSignaling.connect(this, &SessionTest::OnRequestSignaling);
    m->SignalSessionCreate.connect(this, &SessionTest::OnSessionCreate);
    return m;
  }

  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) { sent_.push_back(stanza->xml()); }
  // Grants signalling at once, so raised candidates go out immediately unless a test disconnects
  // this slot.
  void OnRequestSignaling() { manager_->OnSignalingReady(); }
  // Hooks every session, ours or received, so states_ also gets the first state of a received
  // initiate.
  void OnSessionCreate(Session* session, bool) { session->SignalState.connect(this, &SessionTest::OnState); }
  void OnState(Session*, Session::State state) { states_.push_back(state); }

  void Deliver(const std::string& xml) {
    auto stanza = ParseXml(xml);
    // An ASSERT failing here only returns from Deliver; the calling test goes on.
    ASSERT_TRUE(stanza) << xml;
    manager_->OnIncomingMessage(stanza.get());
  }
  // Outcomes of what was sent since the last call.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(Outcome(s));
    sent_.clear();
    return out;
  }
  // Runs posted messages for up to 20 ms; this is where ended sessions and their transports are
  // actually deleted.
  void RunPosted() { main_.ProcessMessages(20); }

  // A session that kPeer offered us ("s1"), with a "control" channel.
  Session* Received(const std::string& body = kDescription) {
    // The channel is made only after the initiate is handled, so this session's transport holds
    // just "control" when returned. Returns null if the initiate was refused.
    Deliver(Stanza(kPeer, "initiate", "s1", kPeer, body));
    Session* s = manager_->GetSession("s1", kPeer);
    if (s) s->CreateChannel("control");
    return s;
  }
  Session* Accepted() {
    Session* s = Received();
    if (s) s->Accept(Answer());
    return s;
  }
  // A session we offered kPeer.
  Session* Initiated(SessionDialect dialect = SessionDialect::kCandidates) {
    // The local name kSelf and the namespace come first; Initiate then sends the initiate to
    // kPeer.
    Session* s = manager_->CreateSession(kSelf, kNs);
    s->CreateChannel("control");
    s->Initiate(kPeer, Answer(), dialect);
    return s;
  }
  static std::unique_ptr<SessionDescription> Answer(const std::string& ns = kNs) {
    auto d = std::make_unique<SessionDescription>();
    d->AddContent("control", ns, std::make_unique<ContentDescription>());
    return d;
  }
  FakeTransport* transport(size_t i = 0) { return transports_.at(i); }
  TransportRecord& record(size_t i = 0) { return *records_.at(i); }

  talk_base::Thread main_;
  FakeClient client_;
  std::unique_ptr<SessionManager> manager_;
  std::vector<std::shared_ptr<TransportRecord>> records_;
  std::vector<FakeTransport*> transports_;  // valid while their record is alive
  std::vector<std::string> sent_;
  std::vector<Session::State> states_;
};

TEST_F(SessionTest, InitiatesAreTakenOnlyWithADescriptionAClientParses) {
  const std::string p2p = std::string("<transport xmlns='") + kP2P + "'/>";
  struct Case {
    const char* name;
    std::string from;
    std::string initiator;
    std::string body;
    std::vector<std::string> sent;
    bool created;
    SessionDialect dialect;
  } cases[] = {
      {"a registered description", kPeer, kPeer, kDescription, {"result"}, true, SessionDialect::kCandidates},
      {"the second registered namespace",
       kPeer,
       kPeer,
       std::string("<description xmlns='") + kNsRv + "'/>",
       {"result"},
       true,
       SessionDialect::kCandidates},
      {"a p2p transport selects the newer dialect",
       kPeer,
       kPeer,
       kDescription + p2p,
       {"result", "transport-accept"},
       true,
       SessionDialect::kTransportInfo},
      {"the first registered description counts",
       kPeer,
       kPeer,
       "<description xmlns='urn:unknown'/>" + kDescription,
       {"result"},
       true,
       SessionDialect::kCandidates},
      {"no description", kPeer, kPeer, "", {"feature-not-implemented"}, false, {}},
      {"only p2p, no description", kPeer, kPeer, p2p, {"feature-not-implemented"}, false, {}},
      {"an unregistered namespace",
       kPeer,
       kPeer,
       "<description xmlns='urn:unknown'/>",
       {"feature-not-implemented"},
       false,
       {}},
      {"a nested description does not count",
       kPeer,
       kPeer,
       "<x>" + kDescription + "</x>",
       {"feature-not-implemented"},
       false,
       {}},
      {"a description the client refuses",
       kPeer,
       kPeer,
       std::string("<description xmlns='") + kNs + "' refuse='1'/>",
       {"bad-request"},
       false,
       {}},
      {"an initiator other than the sender", kStranger, kPeer, kDescription, {"bad-request"}, false, {}},
  };
  // Each case's name doubles as its session id, so sessions left from earlier cases stay in the
  // manager without colliding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    states_.clear();
    client_.created.clear();
    Deliver(Stanza(c.from, "initiate", c.name, c.initiator, c.body));
    EXPECT_EQ(TakeSent(), c.sent);
    Session* s = manager_->GetSession(c.name, c.initiator);
    // A created session must exist under the case's initiator. When none exists, the client must
    // not have heard of one either.
    ASSERT_EQ(s != nullptr, c.created);
    if (!s) {
      EXPECT_TRUE(client_.created.empty());
      continue;
    }
    ASSERT_EQ(client_.created.size(), 1u);
    EXPECT_EQ(client_.created[0].first, s);
    // true: the session came from a received initiate.
    EXPECT_TRUE(client_.created[0].second);
    EXPECT_EQ(states_, std::vector<Session::State>{Session::STATE_RECEIVEDINITIATE});
    EXPECT_FALSE(s->initiator());
    EXPECT_EQ(s->remote_name(), kPeer);
    EXPECT_EQ(s->local_name(), kSelf);
    // The initiate decides the dialect: a p2p transport element among the session's children
    // selects transport-info.
    EXPECT_EQ(s->dialect(), c.dialect);
    ASSERT_TRUE(s->remote_description());
    ASSERT_EQ(s->remote_description()->contents().size(), 1u);
  }
  // The transport-accept of the newer dialect carries an empty p2p transport.
  Deliver(Stanza(kPeer, "initiate", "n2", kPeer, kDescription + p2p));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1],
            "<iq type='set' to='nb@localhost/viewer'><session xmlns='http://www.google.com/session' "
            "type='transport-accept' id='n2' initiator='nb@localhost/viewer'><transport "
            "xmlns='http://www.google.com/transport/p2p'/></session></iq>");
}

TEST_F(SessionTest, ASecondInitiateForASessionChangesNothing) {
  Session* s = Received();
  ASSERT_TRUE(s);
  TakeSent();
  // The repeat is refused as unexpected-request, and neither the session nor its state changes.
  Deliver(Stanza(kPeer, "initiate", "s1", kPeer, kDescription));
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"unexpected-request"});
  EXPECT_EQ(manager_->GetSession("s1", kPeer), s);
  EXPECT_EQ(manager_->session_count(), 1u);
  EXPECT_EQ(s->state(), Session::STATE_RECEIVEDINITIATE);
}

// kReceived is an incoming initiate not yet answered, kAccepted is the same after our accept, and
// kInitiated is our own offer still awaiting an answer.
enum class Start { kReceived, kAccepted, kInitiated };

TEST_F(SessionTest, EachMessageAnswersAndMovesTheStateAsItShould) {
  const std::string p2p_candidate = std::string("<transport xmlns='") + kP2P + "'>" + kCandidate + "</transport>";
  struct Case {
    const char* name;
    Start setup;
    std::string from;
    std::string type;
    std::string sid;        // "" = the session's own
    std::string initiator;  // "" = the session's own
    std::string body;
    std::string answer;
    Session::State state;
    size_t candidates;  // handed to the transport
  } cases[] = {
      {"candidates before the accept", Start::kReceived, kPeer, "candidates", "", "", kCandidate, "result",
       Session::STATE_RECEIVEDINITIATE, 1},
      {"candidates after the accept", Start::kAccepted, kPeer, "candidates", "", "", kCandidate, "result",
       Session::STATE_SENTACCEPT, 1},
      {"transport-info", Start::kAccepted, kPeer, "transport-info", "", "", p2p_candidate, "result",
       Session::STATE_SENTACCEPT, 1},
      {"candidates of a channel not made yet are handed on", Start::kAccepted, kPeer, "candidates", "", "",
       "<candidate name='rvideo' address='127.0.0.1' port='40002'/>", "result", Session::STATE_SENTACCEPT, 1},
      {"candidates from another resource", Start::kAccepted, kOtherResource, "candidates", "", "", kCandidate,
       "item-not-found", Session::STATE_SENTACCEPT, 0},
      {"candidates from a stranger", Start::kAccepted, kStranger, "candidates", "", "", kCandidate, "item-not-found",
       Session::STATE_SENTACCEPT, 0},
      {"candidates for an unknown session", Start::kAccepted, kPeer, "candidates", "nosuch", "", kCandidate,
       "item-not-found", Session::STATE_SENTACCEPT, 0},
      {"candidates naming another initiator", Start::kAccepted, kPeer, "candidates", "", kOtherResource, kCandidate,
       "item-not-found", Session::STATE_SENTACCEPT, 0},
      {"a malformed candidate", Start::kAccepted, kPeer, "candidates", "", "",
       "<candidate name='control' address='127.0.0.1' port='0'/>", "bad-request", Session::STATE_SENTACCEPT, 0},
      {"transport-info without its transport", Start::kAccepted, kPeer, "transport-info", "", "", kCandidate,
       "bad-request", Session::STATE_SENTACCEPT, 0},
      {"terminate from another resource", Start::kAccepted, kOtherResource, "terminate", "", "", "", "item-not-found",
       Session::STATE_SENTACCEPT, 0},
      {"terminate from a stranger who knows the id", Start::kAccepted, kStranger, "terminate", "", "", "",
       "item-not-found", Session::STATE_SENTACCEPT, 0},
      {"terminate from the peer", Start::kAccepted, kPeer, "terminate", "", "", "", "result",
       Session::STATE_RECEIVEDTERMINATE, 0},
      {"terminate before the accept", Start::kReceived, kPeer, "terminate", "", "", "", "result",
       Session::STATE_RECEIVEDTERMINATE, 0},
      {"an accept sent to the answering side", Start::kAccepted, kPeer, "accept", "", "", kDescription,
       "unexpected-request", Session::STATE_SENTACCEPT, 0},
      {"a reject sent to the answering side", Start::kReceived, kPeer, "reject", "", "", "", "unexpected-request",
       Session::STATE_RECEIVEDINITIATE, 0},
      {"a transport-accept sent to the answering side", Start::kReceived, kPeer, "transport-accept", "", "", "",
       "unexpected-request", Session::STATE_RECEIVEDINITIATE, 0},
      {"an unknown type", Start::kAccepted, kPeer, "modify", "", "", "", "feature-not-implemented",
       Session::STATE_SENTACCEPT, 0},
      {"a session without a type", Start::kAccepted, kPeer, "", "", "", "", "bad-request", Session::STATE_SENTACCEPT,
       0},
      {"accept from the peer", Start::kInitiated, kPeer, "accept", "", "", kDescription, "result",
       Session::STATE_RECEIVEDACCEPT, 0},
      {"accept without a description", Start::kInitiated, kPeer, "accept", "", "", "", "result",
       Session::STATE_RECEIVEDACCEPT, 0},
      {"accept with a description the client refuses", Start::kInitiated, kPeer, "accept", "", "",
       std::string("<description xmlns='") + kNs + "' refuse='1'/>", "bad-request", Session::STATE_SENTINITIATE, 0},
      {"accept from another resource", Start::kInitiated, kOtherResource, "accept", "", "", kDescription,
       "item-not-found", Session::STATE_SENTINITIATE, 0},
      {"reject from the peer", Start::kInitiated, kPeer, "reject", "", "", "", "result", Session::STATE_RECEIVEDREJECT,
       0},
      {"reject from a stranger", Start::kInitiated, kStranger, "reject", "", "", "", "item-not-found",
       Session::STATE_SENTINITIATE, 0},
      {"transport-accept from the peer", Start::kInitiated, kPeer, "transport-accept", "", "",
       std::string("<transport xmlns='") + kP2P + "'/>", "result", Session::STATE_SENTINITIATE, 0},
      {"candidates to the offering side", Start::kInitiated, kPeer, "candidates", "", "", kCandidate, "result",
       Session::STATE_SENTINITIATE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Move-assigning deletes the previous manager and its sessions before records_ is cleared, so
    // record() below is this case's single transport. Only kNs is registered this time.
    manager_ = MakeManager();
    manager_->AddClient(kNs, &client_);
    records_.clear();
    transports_.clear();
    Session* s = c.setup == Start::kReceived ? Received() : c.setup == Start::kAccepted ? Accepted() : Initiated();
    ASSERT_TRUE(s);
    sent_.clear();
    states_.clear();
    // An empty sid or initiator in a case means the session's own; a non-empty one addresses a
    // session that does not exist.
    const std::string sid = c.sid.empty() ? s->id() : c.sid;
    const std::string initiator = c.initiator.empty() ? s->initiator_name() : c.initiator;
    // Addressed to the session's local name, which is kPeer's target for received sessions and
    // kSelf for ours.
    Deliver(Stanza(c.from, c.type, sid, initiator, c.body, s->local_name()));
    EXPECT_EQ(TakeSent(), std::vector<std::string>{c.answer});
    EXPECT_EQ(s->state(), c.state);
    // Counts candidates handed to OnRemoteCandidates. Refused messages leave it at 0. The rvideo
    // case shows that candidates for a channel not made yet still reach the transport.
    EXPECT_EQ(record().remote.size(), c.candidates);
    // Only a received terminate or reject ends the session here. Sent answers, errors and the
    // other messages leave it registered.
    const bool ends = c.state == Session::STATE_RECEIVEDTERMINATE || c.state == Session::STATE_RECEIVEDREJECT;
    // An ending session is gone from the lookup at once and deleted later.
    EXPECT_EQ(manager_->GetSession(s->id(), s->initiator_name()) == nullptr, ends);
    // The posted deletion runs, and only an ended session's transport dies.
    RunPosted();
    EXPECT_EQ(record().alive, !ends);
  }
}

TEST_F(SessionTest, AcceptWritesTheAnswerAndStartsTheTransport) {
  Session* s = Received();
  ASSERT_TRUE(s);
  sent_.clear();
  EXPECT_EQ(record().connect_calls, 0);
  // Accept is where the transport's ConnectChannels is called: zero calls before, one after.
  ASSERT_TRUE(s->Accept(Answer()));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0],
            "<iq type='set' to='nb@localhost/viewer'><session xmlns='http://www.google.com/session' type='accept' "
            "id='s1' initiator='nb@localhost/viewer'><description "
            "xmlns='http://www.google.com/session/dc'/></session></iq>");
  EXPECT_EQ(s->state(), Session::STATE_SENTACCEPT);
  EXPECT_EQ(record().connect_calls, 1);
  ASSERT_TRUE(s->local_description());
  EXPECT_FALSE(s->Accept(Answer())) << "a session is accepted once";
  EXPECT_FALSE(s->Reject()) << "an accepted session cannot be rejected";

  // An answer with no contents is accepted without a description element.
  Deliver(Stanza(kPeer, "initiate", "s2", kPeer, kDescription));
  sent_.clear();
  // An empty SessionDescription has no contents, so the client's translation gives null and the
  // accept is written without a description element.
  manager_->GetSession("s2", kPeer)->Accept(std::make_unique<SessionDescription>());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].find("description"), std::string::npos) << sent_[0];
  // The transport starts once; channels made later join it there.
  s->CreateChannel("rvideo");
  EXPECT_EQ(record().connect_calls, 1);
}

TEST_F(SessionTest, InProgressOnlyOnceAcceptedAndEveryChannelWritable) {
  Session* s = Received();
  ASSERT_TRUE(s);
  s->CreateChannel("rvideo");
  // control is writable but rvideo is not, and the session is not yet accepted, so the state stays
  // put.
  transport()->SetWritable("control", true);
  EXPECT_EQ(s->state(), Session::STATE_RECEIVEDINITIATE) << "not accepted yet";
  s->Accept(Answer());
  EXPECT_EQ(s->state(), Session::STATE_SENTACCEPT) << "rvideo is not writable";
  // The last channel turning writable after the accept moves the session to in-progress, and the
  // state signal sees each of the three states once.
  transport()->SetWritable("rvideo", true);
  EXPECT_EQ(s->state(), Session::STATE_INPROGRESS);
  EXPECT_EQ(states_, (std::vector<Session::State>{Session::STATE_RECEIVEDINITIATE, Session::STATE_SENTACCEPT,
                                                  Session::STATE_INPROGRESS}));

  // Writable before the accept: the accept leads straight on.
  states_.clear();
  Deliver(Stanza(kPeer, "initiate", "s2", kPeer, kDescription));
  Session* s2 = manager_->GetSession("s2", kPeer);
  s2->CreateChannel("control");
  // transport(1) belongs to s2, the second session this manager made.
  transport(1)->SetWritable("control", true);
  s2->Accept(Answer());
  EXPECT_EQ(states_, (std::vector<Session::State>{Session::STATE_RECEIVEDINITIATE, Session::STATE_SENTACCEPT,
                                                  Session::STATE_INPROGRESS}));

  // The offering side: on the accept received.
  states_.clear();
  Session* s3 = Initiated();
  // transport(2) is s3's. Writability alone does not carry an offer past sent-initiate; it waits
  // for the peer's accept.
  transport(2)->SetWritable("control", true);
  EXPECT_EQ(s3->state(), Session::STATE_SENTINITIATE);
  // s3 is ours, so the accept names kSelf as initiator.
  Deliver(Stanza(kPeer, "accept", s3->id(), kSelf, kDescription));
  EXPECT_EQ(s3->state(), Session::STATE_INPROGRESS);

  // A session without channels never is.
  Deliver(Stanza(kPeer, "initiate", "s4", kPeer, kDescription));
  // s4 never makes a channel, so its transport is never all-writable and the accept leaves it in
  // sent-accept.
  Session* s4 = manager_->GetSession("s4", kPeer);
  s4->Accept(Answer());
  EXPECT_EQ(s4->state(), Session::STATE_SENTACCEPT);
}

TEST_F(SessionTest, LocalCandidatesGoInTheInitiatorsDialect) {
  const std::string p2p = std::string("<transport xmlns='") + kP2P + "'/>";
  Candidate c;
  c.name = "control";
  c.address = "127.0.0.1";
  c.port = 5000;
  c.username = "abcdefghijklmnop";
  struct Case {
    const char* name;
    std::string initiate_body;
    bool transport_info_first;  // the peer sent a transport-info before ours
    std::string expected;
  } cases[] = {
      {"older initiate", kDescription, false, "candidates"},
      {"initiate with a p2p transport", kDescription + p2p, false, "transport-info"},
      {"older initiate, then a transport-info", kDescription, true, "transport-info"},
  };
  // n counts sessions made on this manager, so transport(n) is the current session's transport.
  int n = 0;
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.name);
    const std::string sid = "d" + std::to_string(n);
    Deliver(Stanza(kPeer, "initiate", sid, kPeer, c2.initiate_body));
    Session* s = manager_->GetSession(sid, kPeer);
    ASSERT_TRUE(s);
    s->Accept(Answer());
    // A transport-info from the peer after an older-dialect initiate switches what this side sends
    // to the newer dialect.
    if (c2.transport_info_first) {
      Deliver(Stanza(kPeer, "transport-info", sid, kPeer,
                     std::string("<transport xmlns='") + kP2P + "'>" + kCandidate + "</transport>"));
    }
    sent_.clear();
    transport(n)->RaiseCandidates({c});
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(Outcome(sent_[0]), c2.expected);
    auto stanza = ParseXml(sent_[0]);
    const buzz::XmlElement* session = stanza->findChild("session");
    std::vector<Candidate> back;
    // Parsing with the expected type checks the layout as well as the type name, since
    // transport-info requires the p2p wrapper.
    ASSERT_TRUE(ParseCandidates(*session, c2.expected, &back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].port, 5000);
    EXPECT_EQ(stanza->findAttribute("to"), kPeer);
    ++n;
  }
  // The offering side writes the dialect it chose.
  sent_.clear();
  // An offer in the newer dialect carries an empty p2p transport in the initiate itself.
  Session* mine = Initiated(SessionDialect::kTransportInfo);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(sent_[0].find(std::string("<transport xmlns='") + kP2P + "'/>"), std::string::npos) << sent_[0];
  EXPECT_EQ(mine->state(), Session::STATE_SENTINITIATE);
  sent_.clear();
  // transport(n) is mine's, made after the three received sessions.
  transport(n)->RaiseCandidates({c});
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"transport-info"});
}

TEST_F(SessionTest, CandidatesWaitForTheSignallingGoAhead) {
  // The slot that granted signalling at once is swapped for a counter, so nothing is granted until
  // the test calls OnSignalingReady itself.
  manager_->SignalRequestSignaling.disconnect(this);
  int requests = 0;
  struct Counter : sigslot::has_slots {
    int* n;
    void On() { ++*n; }
  } counter;
  counter.n = &requests;
  manager_->SignalRequestSignaling.connect(&counter, &Counter::On);
  Session* s = Accepted();
  sent_.clear();
  Candidate c;
  c.name = "control";
  c.address = "127.0.0.1";
  c.port = 5000;
  transport()->RaiseCandidates({c});
  transport()->RaiseCandidates({c});
  // Each raise asks for signalling again, and nothing is sent while it is not granted.
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(sent_.empty());
  // A single grant flushes both raises as one candidates set holding two candidates.
  manager_->OnSignalingReady();
  ASSERT_EQ(sent_.size(), 1u) << "held candidates go out together";
  auto stanza = ParseXml(sent_[0]);
  std::vector<Candidate> back;
  ASSERT_TRUE(ParseCandidates(*stanza->findChild("session"), "candidates", &back));
  EXPECT_EQ(back.size(), 2u);
  // A second grant with nothing held sends nothing.
  manager_->OnSignalingReady();
  EXPECT_EQ(sent_.size(), 1u);
  (void)s;
}

TEST_F(SessionTest, RejectAndTerminateEndTheSessionOnTheNextTurnOfTheLoop) {
  Session* s = Received();
  ASSERT_TRUE(s);
  sent_.clear();
  // Reject sends a reject set and moves to sent-reject, but the deletion is only posted.
  ASSERT_TRUE(s->Reject());
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"reject"});
  EXPECT_EQ(s->state(), Session::STATE_SENTREJECT);
  EXPECT_TRUE(client_.destroyed.empty()) << "the session outlives the signal that ended it";
  // Terminate on a session already rejected is refused.
  EXPECT_FALSE(s->Terminate());
  RunPosted();
  EXPECT_EQ(client_.destroyed, std::vector<Session*>{s});
  EXPECT_FALSE(record().alive);
  // The last state the session signals before it is deleted is deinit.
  EXPECT_EQ(states_.back(), Session::STATE_DEINIT);
  EXPECT_EQ(manager_->session_count(), 0u);

  Session* t = Initiated();
  sent_.clear();
  ASSERT_TRUE(t->Terminate());
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"terminate"});
  EXPECT_EQ(t->state(), Session::STATE_SENTTERMINATE);
  EXPECT_FALSE(t->Terminate()) << "once";
  // t already has a deletion posted. Destroying it again must not delete it twice: destroyed grows
  // by exactly one.
  manager_->DestroySession(t);  // a second destroy does nothing
  RunPosted();
  EXPECT_EQ(client_.destroyed.size(), 2u);
  EXPECT_FALSE(record(1).alive);

  // A session never offered ends without a word.
  Session* u = manager_->CreateSession(kSelf, kNs);
  sent_.clear();
  ASSERT_TRUE(u->Terminate());
  EXPECT_TRUE(sent_.empty());
  RunPosted();
  EXPECT_EQ(client_.destroyed.size(), 3u);
}

TEST_F(SessionTest, CandidatesAfterTheSessionEndedAreDropped) {
  Session* s = Accepted();
  ASSERT_TRUE(s);
  Deliver(Stanza(kPeer, "terminate", "s1", kPeer));
  sent_.clear();
  // Before the deletion ran: the session is already unknown.
  Deliver(Stanza(kPeer, "candidates", "s1", kPeer, kCandidate));
  // The transport still finds candidates of its own: nothing goes out.
  Candidate c;
  c.name = "control";
  c.address = "127.0.0.1";
  c.port = 5000;
  // The transport is alive until the posted deletion, but its candidates are not sent; TakeSent
  // holds only the error from above.
  transport()->RaiseCandidates({c});
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"item-not-found"});
  EXPECT_TRUE(record().remote.empty());
  RunPosted();
  EXPECT_FALSE(record().alive);
  // After the deletion.
  Deliver(Stanza(kPeer, "transport-info", "s1", kPeer,
                 std::string("<transport xmlns='") + kP2P + "'>" + kCandidate + "</transport>"));
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"item-not-found"});
}

TEST_F(SessionTest, AnErrorAnswerFromThePeerEndsTheSession) {
  Session* s = Accepted();
  ASSERT_TRUE(s);
  // orig is an accept for s1 as this side would send it; the error answers below are matched
  // against it.
  auto orig = ParseXml(Stanza(kSelf, "accept", "s1", kPeer));
  auto from_stranger = ParseXml(std::string("<iq type='error' id='x' from='") + kStranger + "'/>");
  // An error from someone other than the session's remote leaves the session alone.
  manager_->OnFailedSend(orig.get(), from_stranger.get());
  RunPosted();
  EXPECT_TRUE(client_.destroyed.empty());
  auto from_peer = ParseXml(std::string("<iq type='error' id='x' from='") + kPeer + "'/>");
  // The same error from kPeer ends the session, through the usual posted deletion.
  manager_->OnFailedSend(orig.get(), from_peer.get());
  RunPosted();
  EXPECT_EQ(client_.destroyed, std::vector<Session*>{s});
}

TEST_F(SessionTest, TheManagerEndsTheSessionsLeftAndTellsOnlyRegisteredClients) {
  FakeClient rv_client;
  // The rv session is told to no client once kNsRv is removed. client_ ends up with only s1's
  // destruction and rv_client with none.
  manager_->AddClient(kNsRv, &rv_client);
  Received();
  Deliver(Stanza(kPeer, "initiate", "rv", kPeer, std::string("<description xmlns='") + kNsRv + "'/>"));
  ASSERT_EQ(manager_->session_count(), 2u);
  manager_->RemoveClient(kNsRv);
  // Resetting the manager ends both sessions still open and deletes both transports.
  manager_.reset();
  EXPECT_EQ(client_.destroyed.size(), 1u);
  EXPECT_TRUE(rv_client.destroyed.empty());
  EXPECT_FALSE(record(0).alive);
  EXPECT_FALSE(record(1).alive);
}

// Two managers whose stanzas reach each other: the offering side and the
// answering side go through a whole session in either dialect.
// Sets nobody answers: a stranger's rejected initiates in the newer dialect
// (our transport-accept, then our reject) leave nothing waiting for an
// answer once their sessions are gone, nor does a terminated session.
TEST_F(SessionTest, UnansweredSetsGoWithTheirSessions) {
  // The client never connects. The task keeps count, in pending_count, of the sets it has sent
  // that still await an answer.
  gloox::Client client(gloox::JID(kSelf), "never connected");  // what it sends goes nowhere
  SessionManagerTask task(&client, manager_.get());
  task.Start();
  // Every posted deletion, however long the queue.
  auto drain = [this] {
    // Runs until the queue is empty. The cap of 10000 passes stops a queue that keeps refilling
    // from hanging the test.
    for (int i = 0; i < 10000 && main_.size() > 0; ++i) main_.ProcessMessages(0);
  };
  const std::string p2p = std::string("<transport xmlns='") + kP2P + "'/>";
  // 500 rejected sessions, enough that pending sets left behind would show as a count far above
  // zero.
  for (int i = 0; i < 500; ++i) {
    const std::string sid = "f" + std::to_string(i);
    Deliver(Stanza(kStranger, "initiate", sid, kStranger, kDescription + p2p));
    Session* s = manager_->GetSession(sid, kStranger);
    ASSERT_TRUE(s);
    // A newer-dialect initiate makes this side send a transport-accept, which no one answers.
    EXPECT_GT(task.pending_count(), 0u);  // the transport-accept
    // Reject adds a reject set, also unanswered.
    s->Reject();
  }
  drain();
  EXPECT_EQ(manager_->session_count(), 0u);
  // With every session gone, none of their unanswered sets remain pending.
  EXPECT_EQ(task.pending_count(), 0u);
  Session* s = Accepted();
  ASSERT_TRUE(s);
  // An older-dialect session sends only its accept, so exactly one set is pending until the
  // session ends.
  EXPECT_EQ(task.pending_count(), 1u);  // the accept
  s->Terminate();
  drain();
  EXPECT_EQ(manager_->session_count(), 0u);
  EXPECT_EQ(task.pending_count(), 0u);
}

// Two sides wired back to back. Each side's outgoing sets reach the other manager at once, within
// the same call. Results and errors are only recorded, so every chain of calls ends there.
class SessionPairTest : public ::testing::TestWithParam<SessionDialect>, public sigslot::has_slots {
 protected:
  struct Side : sigslot::has_slots {
    std::string jid;
    FakeClient client;
    std::unique_ptr<SessionManager> manager;
    std::vector<FakeTransport*> transports;
    std::vector<std::shared_ptr<TransportRecord>> records;
    Side* other = nullptr;
    std::vector<Session::State> states;
    std::vector<std::string> sent;

    void Init(const std::string& j, Side* o) {
      jid = j;
      other = o;
      manager = std::make_unique<SessionManager>(
          [this]() -> std::unique_ptr<Transport> {
            records.push_back(std::make_shared<TransportRecord>());
            auto t = std::make_unique<FakeTransport>(records.back());
            transports.push_back(t.get());
            return t;
          },
          nullptr);
      manager->AddClient(kNs, &client);
      manager->SignalOutgoingMessage.connect(this, &Side::OnOutgoing);
      manager->SignalRequestSignaling.connect(this, &Side::OnRequestSignaling);
      manager->SignalSessionCreate.connect(this, &Side::OnCreate);
    }
    // The server stamps the sender.
    void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) {
      std::unique_ptr<buzz::XmlElement> copy(stanza->clone());
      // The receiving manager checks the sender against the session's remote, so the sender's JID
      // is stamped on, as a server would.
      copy->addAttribute("from", jid);
      if (copy->findAttribute("type") == "set") copy->addAttribute("id", "x");
      sent.push_back(Outcome(copy->xml()));
      // Only sets are delivered. Answers are recorded in sent as outcomes and reach no one.
      if (copy->findAttribute("type") == "set") other->manager->OnIncomingMessage(copy.get());
    }
    void OnRequestSignaling() { manager->OnSignalingReady(); }
    void OnCreate(Session* s, bool received) {
      s->SignalState.connect(this, &Side::OnState);
      // Only received sessions get a channel here; the offering side makes its own before
      // Initiate.
      if (received) s->CreateChannel("control");
    }
    void OnState(Session* s, Session::State state) {
      states.push_back(state);
      // The answering side accepts from inside the state signal as soon as an initiate arrives. So
      // Initiate returns with the initiate, the accept and the accept's arrival all done.
      if (state == Session::STATE_RECEIVEDINITIATE) {
        auto answer = std::make_unique<SessionDescription>();
        answer->AddContent("control", kNs, std::make_unique<ContentDescription>());
        s->Accept(std::move(answer));
      }
    }
  };

  SessionPairTest() {
    main_.WrapCurrent();
    // a_ plays kPeer, the offering side; b_ plays kSelf, the answering side.
    a_.Init(kPeer, &b_);
    b_.Init(kSelf, &a_);
  }
  ~SessionPairTest() override {
    a_.manager.reset();
    b_.manager.reset();
    main_.UnwrapCurrent();
  }

  talk_base::Thread main_;
  Side a_;
  Side b_;
};

TEST_P(SessionPairTest, InitiateAcceptInProgressTerminate) {
  const SessionDialect dialect = GetParam();
  const std::string candidates_type = dialect == SessionDialect::kTransportInfo ? "transport-info" : "candidates";
  Session* offer = a_.manager->CreateSession(kPeer, kNs);
  offer->CreateChannel("control");
  auto d = std::make_unique<SessionDescription>();
  d->AddContent("control", kNs, std::make_unique<ContentDescription>());
  // Initiate runs through b's accept and back, so both states are settled when it returns.
  ASSERT_TRUE(offer->Initiate(kSelf, std::move(d), dialect));

  // b finds the session by the offer's id with a's JID as initiator.
  Session* answer = b_.manager->GetSession(offer->id(), kPeer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->state(), Session::STATE_SENTACCEPT);
  EXPECT_EQ(offer->state(), Session::STATE_RECEIVEDACCEPT);
  EXPECT_EQ(answer->dialect(), dialect);
  ASSERT_TRUE(offer->remote_description());
  EXPECT_EQ(offer->remote_description()->contents().at(0).type, kNs);

  // Candidates both ways, in the offer's dialect.
  Candidate c;
  c.name = "control";
  c.address = "127.0.0.1";
  c.port = 6000;
  c.username = "abcdefghijklmnop";
  // Each raise goes straight to the other side as one set in the offer's dialect, so each side
  // sends exactly one such set and each side's transport receives one candidate.
  a_.transports[0]->RaiseCandidates({c});
  b_.transports[0]->RaiseCandidates({c});
  EXPECT_EQ(a_.records[0]->remote.size(), 1u);
  EXPECT_EQ(b_.records[0]->remote.size(), 1u);
  EXPECT_EQ(std::count(a_.sent.begin(), a_.sent.end(), candidates_type), 1);
  EXPECT_EQ(std::count(b_.sent.begin(), b_.sent.end(), candidates_type), 1);

  a_.transports[0]->SetWritable("control", true);
  b_.transports[0]->SetWritable("control", true);
  EXPECT_EQ(offer->state(), Session::STATE_INPROGRESS);
  EXPECT_EQ(answer->state(), Session::STATE_INPROGRESS);
  EXPECT_EQ(a_.states, (std::vector<Session::State>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDACCEPT,
                                                    Session::STATE_INPROGRESS}));
  EXPECT_EQ(b_.states, (std::vector<Session::State>{Session::STATE_RECEIVEDINITIATE, Session::STATE_SENTACCEPT,
                                                    Session::STATE_INPROGRESS}));

  // The terminate reaches b at once. Both sessions and both transports go only once the posted
  // deletions run.
  ASSERT_TRUE(offer->Terminate());
  EXPECT_EQ(answer->state(), Session::STATE_RECEIVEDTERMINATE);
  main_.ProcessMessages(20);
  EXPECT_EQ(a_.manager->session_count(), 0u);
  EXPECT_EQ(b_.manager->session_count(), 0u);
  EXPECT_EQ(a_.client.destroyed.size(), 1u);
  EXPECT_EQ(b_.client.destroyed.size(), 1u);
  EXPECT_FALSE(a_.records[0]->alive);
  EXPECT_FALSE(b_.records[0]->alive);
  // a never answered anything with an error.
  EXPECT_EQ(std::count(a_.sent.begin(), a_.sent.end(), "error"), 0);
  // Every condition containing "not", such as item-not-found and feature-not-implemented, is
  // absent from b's outcomes.
  for (const auto& s : b_.sent) EXPECT_EQ(s.find("not"), std::string::npos) << s;
}

// DialectName gives the instances the names Candidates and TransportInfo.
INSTANTIATE_TEST_SUITE_P(BothDialects, SessionPairTest,
                         ::testing::Values(SessionDialect::kCandidates, SessionDialect::kTransportInfo),
                         [](const auto& info) { return test::DialectName(info.param); });

}  // namespace
}  // namespace cricket
