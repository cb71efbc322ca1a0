// The session stanzas as text: parsing of session iqs and candidates in both
// dialects, and what the session layer writes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "netbridge/p2p/session_messages.h"
#include "netbridge/tests/session_fakes.h"

namespace cricket {
namespace {

using test::ParseXml;

// The session attributes are spliced in as raw text, so a case leaves an attribute out simply by
// not writing it. The iq always has id q1 and goes from a@b/c to a@b/d.
std::string SessionIq(const std::string& session_attrs, const std::string& body = "") {
  return "<iq type='set' id='q1' from='a@b/c' to='a@b/d'><session xmlns='http://www.google.com/session' " +
         session_attrs + ">" + body + "</session></iq>";
}

TEST(SessionStanzaTest, SessionIqsAreRecognisedAndChecked) {
  struct Case {
    const char* name;
    std::string xml;
    ParseStatus status;
  } cases[] = {
      {"a full session iq", SessionIq("type='terminate' id='7' initiator='a@b/c'"), ParseStatus::kOk},
      {"no type", SessionIq("id='7' initiator='a@b/c'"), ParseStatus::kBadRequest},
      {"no id", SessionIq("type='terminate' initiator='a@b/c'"), ParseStatus::kBadRequest},
      {"no initiator", SessionIq("type='terminate' id='7'"), ParseStatus::kBadRequest},
      {"an iq get is not ours",
       "<iq type='get' id='q'><session xmlns='http://www.google.com/session' type='terminate' id='7' "
       "initiator='x'/></iq>",
       ParseStatus::kNotSession},
      {"a result is not ours",
       "<iq type='result' id='q'><session xmlns='http://www.google.com/session' type='x' id='7' initiator='x'/></iq>",
       ParseStatus::kNotSession},
      {"another namespace", "<iq type='set' id='q'><session xmlns='urn:other' type='x' id='7' initiator='x'/></iq>",
       ParseStatus::kNotSession},
      {"no session element", "<iq type='set' id='q'><query xmlns='google:jingleinfo'/></iq>", ParseStatus::kNotSession},
      {"a message is not ours", "<message><session xmlns='http://www.google.com/session'/></message>",
       ParseStatus::kNotSession},
  };
  // Each case parses into a fresh SessionMessage and only the status is checked. The fields of a
  // successful parse are checked once, after the loop.
  for (const auto& c : cases) {
    auto stanza = ParseXml(c.xml);
    ASSERT_TRUE(stanza) << c.name;
    SessionMessage msg;
    EXPECT_EQ(ParseSessionMessage(*stanza, &msg), c.status) << c.name;
  }
  SessionMessage msg;
  // iq_id, from and to must come from the iq, while type, sid and initiator come from the session
  // element inside it.
  auto stanza = ParseXml(SessionIq("type='candidates' id='7' initiator='a@b/c'"));
  ASSERT_EQ(ParseSessionMessage(*stanza, &msg), ParseStatus::kOk);
  EXPECT_EQ(msg.iq_id, "q1");
  EXPECT_EQ(msg.from, "a@b/c");
  EXPECT_EQ(msg.to, "a@b/d");
  EXPECT_EQ(msg.type, "candidates");
  EXPECT_EQ(msg.sid, "7");
  EXPECT_EQ(msg.initiator, "a@b/c");
}

// A candidate with every attribute set. Its preference (0.9) and generation (2) differ from the
// defaults checked further down, so those checks show each attribute is really read.
const char* kFullCandidate =
    "<candidate name='control' address='127.0.0.1' port='40000' preference='0.9' username='abcdefghijklmnop' "
    "password='ABCDEFGHIJKLMNOP' protocol='udp' type='local' network='0' generation='2'/>";

TEST(SessionStanzaTest, CandidatesParseInBothDialectsAndBadOnesRefuseTheMessage) {
  const std::string p2p = "<transport xmlns='http://www.google.com/transport/p2p'>";
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    bool ok;
    size_t count;
  } cases[] = {
      {"older dialect", "candidates", kFullCandidate, true, 1},
      {"newer dialect", "transport-info", p2p + kFullCandidate + "</transport>", true, 1},
      {"two channels", "candidates",
       std::string(kFullCandidate) + "<candidate name='rvideo' address='127.0.0.1' port='40001'/>", true, 2},
      {"other children are passed over", "candidates", std::string("<foo/>") + kFullCandidate, true, 1},
      {"no candidates at all", "candidates", "", true, 0},
      {"transport-info without a transport", "transport-info", kFullCandidate, false, 0},
      {"transport in another namespace", "transport-info",
       std::string("<transport xmlns='urn:x'>") + kFullCandidate + "</transport>", false, 0},
      {"no name", "candidates", "<candidate address='1.2.3.4' port='5'/>", false, 0},
      {"no address", "candidates", "<candidate name='control' port='5'/>", false, 0},
      {"port 0", "candidates", "<candidate name='control' address='1.2.3.4' port='0'/>", false, 0},
      {"port too big", "candidates", "<candidate name='control' address='1.2.3.4' port='65536'/>", false, 0},
      {"port not a number", "candidates", "<candidate name='control' address='1.2.3.4' port='5x'/>", false, 0},
      {"bad preference", "candidates", "<candidate name='control' address='1.2.3.4' port='5' preference='high'/>",
       false, 0},
      {"negative preference", "candidates", "<candidate name='control' address='1.2.3.4' port='5' preference='-1'/>",
       false, 0},
      {"bad generation", "candidates", "<candidate name='control' address='1.2.3.4' port='5' generation='-3'/>", false,
       0},
      {"one bad among good ones", "candidates",
       std::string(kFullCandidate) + "<candidate name='control' address='1.2.3.4' port='99999'/>", false, 0},
  };
  for (const auto& c : cases) {
    // Each body sits in a bare session element of the case's type; ParseCandidates is handed that
    // element, not an iq.
    auto session = ParseXml("<session xmlns='http://www.google.com/session' type='" + c.type +
                            "' id='1' initiator='a@b/c'>" + c.body + "</session>");
    ASSERT_TRUE(session) << c.name;
    // out starts with one placeholder. A passing case must end with exactly count entries, so the
    // placeholder is gone. A failing case must still hold just the placeholder, so a bad candidate
    // anywhere, even after good ones, writes nothing.
    std::vector<Candidate> out{Candidate{}};
    EXPECT_EQ(ParseCandidates(*session, c.type, &out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out.size(), c.count) << c.name;
    } else {
      EXPECT_EQ(out.size(), 1u) << c.name << ": a refused message leaves the output alone";
    }
  }
  // The second candidate has only the required name, address and port, so its fields show the
  // defaults.
  auto session = ParseXml(std::string("<session xmlns='http://www.google.com/session'>") + kFullCandidate +
                          "<candidate name='rtp' address='10.0.0.1' port='9'/></session>");
  std::vector<Candidate> out;
  ASSERT_TRUE(ParseCandidates(*session, "candidates", &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "control");
  EXPECT_EQ(out[0].address, "127.0.0.1");
  EXPECT_EQ(out[0].port, 40000);
  EXPECT_FLOAT_EQ(out[0].preference, 0.9f);
  EXPECT_EQ(out[0].username, "abcdefghijklmnop");
  EXPECT_EQ(out[0].password, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(out[0].generation, 2);
  // Missing optional attributes keep their defaults.
  EXPECT_EQ(out[1].protocol, "udp");
  EXPECT_EQ(out[1].type, "local");
  EXPECT_EQ(out[1].network, "0");
  EXPECT_FLOAT_EQ(out[1].preference, 1.0f);
  EXPECT_EQ(out[1].generation, 0);
  // A type other than candidates or transport-info is refused even though the element holds valid
  // candidates.
  EXPECT_EQ(ParseCandidates(*session, "terminate", &out), false);
}

// Protocol, type, network and generation keep Candidate's defaults, which the writer still emits
// in full, as the expected text in the next test shows.
Candidate MakeCandidate() {
  Candidate c;
  c.name = "control";
  c.address = "127.0.0.1";
  c.port = 40000;
  c.preference = 1.0f;
  c.username = "abcdefghijklmnop";
  c.password = "ABCDEFGHIJKLMNOP";
  return c;
}

TEST(SessionStanzaTest, CandidatesAreWrittenInEitherDialect) {
  const std::string candidate =
      "<candidate name='control' address='127.0.0.1' port='40000' preference='1.0' username='abcdefghijklmnop' "
      "password='ABCDEFGHIJKLMNOP' protocol='udp' type='local' network='0' generation='0'/>";
  // The written set carries no iq id. In the older dialect the candidates sit directly under
  // session; in the newer one they sit inside a p2p transport element.
  auto older = MakeCandidatesIq("a@b/c", "42", "a@b/c", SessionDialect::kCandidates, {MakeCandidate()});
  EXPECT_EQ(older->xml(),
            "<iq type='set' to='a@b/c'><session xmlns='http://www.google.com/session' type='candidates' id='42' "
            "initiator='a@b/c'>" +
                candidate + "</session></iq>");
  auto newer = MakeCandidatesIq("a@b/c", "42", "a@b/c", SessionDialect::kTransportInfo, {MakeCandidate()});
  EXPECT_EQ(newer->xml(),
            "<iq type='set' to='a@b/c'><session xmlns='http://www.google.com/session' type='transport-info' "
            "id='42' initiator='a@b/c'><transport xmlns='http://www.google.com/transport/p2p'>" +
                candidate + "</transport></session></iq>");
  // What we write, we read back the same.
  for (const auto* iq : {older.get(), newer.get()}) {
    const buzz::XmlElement* session = iq->findChild("session");
    std::vector<Candidate> back;
    ASSERT_TRUE(ParseCandidates(*session, session->findAttribute("type"), &back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].address, "127.0.0.1");
    EXPECT_EQ(back[0].port, 40000);
    EXPECT_EQ(back[0].username, "abcdefghijklmnop");
  }
}

TEST(SessionStanzaTest, AnEmptyPasswordIsWrittenAsARandomOne) {
  Candidate c = MakeCandidate();
  // An empty password is filled in at write time. Two writes of the same candidate must give
  // 16-character passwords that differ from each other.
  c.password.clear();
  auto a = MakeCandidatesIq("x@y/z", "1", "x@y/z", SessionDialect::kCandidates, {c});
  auto b = MakeCandidatesIq("x@y/z", "1", "x@y/z", SessionDialect::kCandidates, {c});
  const std::string pa = a->findChild("session")->findChild("candidate")->findAttribute("password");
  const std::string pb = b->findChild("session")->findChild("candidate")->findAttribute("password");
  EXPECT_EQ(pa.size(), 16u);
  EXPECT_NE(pa, pb);
}

TEST(SessionStanzaTest, PreferencesAreWrittenAsDecimals) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.0f, "1.0"}, {0.0f, "0.0"}, {0.9f, "0.9"}, {0.35f, "0.35"}, {2130.706f, "2130.71"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPreference(c.value), c.text) << c.value;
}

TEST(SessionStanzaTest, ErrorsEchoTheSessionAndNameTheCondition) {
  auto stanza = ParseXml(SessionIq("type='terminate' id='7' initiator='a@b/c'"));
  SessionMessage msg;
  ASSERT_EQ(ParseSessionMessage(*stanza, &msg), ParseStatus::kOk);
  // The result goes back to the sender named in from and echoes the iq id q1, with no body.
  EXPECT_EQ(MakeResult(msg)->xml(), "<iq type='result' to='a@b/c' id='q1'/>");
  // The error echoes the received session element unchanged. It then names the condition as an
  // element in the xmpp-stanzas namespace inside an error of type cancel.
  EXPECT_EQ(MakeError(msg, kErrorItemNotFound)->xml(),
            "<iq type='error' to='a@b/c' id='q1'><session xmlns='http://www.google.com/session' type='terminate' "
            "id='7' initiator='a@b/c'/><error type='cancel'><item-not-found "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
}

TEST(SessionStanzaTest, RandomIdsDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(CreateRandomId());
  // Up to four repeats in 100 ids are tolerated, so this checks that ids spread out, not that they
  // are strictly unique. Every id must be decimal digits only.
  EXPECT_GT(ids.size(), 95u);
  for (const auto& id : ids) EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
}

}  // namespace
}  // namespace cricket
