// Presence and jingleinfo parsing, the presences netbridge sends, the error
// texts and the traffic redaction, with the stanzas as text.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netbridge/tests/parse_xml.h"
#include "netbridge/xmpp/tasks.h"
#include "netbridge/xmpp/xmpp_pump.h"

namespace buzz {
namespace {

// Parse is an alias for netbridge_test::ParseXml, so each case can be written as stanza text and
// turned into a gloox tag.
constexpr auto Parse = netbridge_test::ParseXml;

TEST(PresenceParseTest, PresencesBecomeStatusesAsTheyShould) {
  // At 301 bytes this is one past the 300-byte status limit these cases expect, so the cut is
  // visible.
  const std::string long_ascii(301, 'a');
  // byte 300 is the second byte of "é" (0xC3 0xA9) placed at 299..300
  const std::string split = std::string(299, 'b') + "\xC3\xA9" + "c";
  // For the split case the text is 299 + 2 + 1 = 302 bytes; a plain cut at 300 would keep only the
  // first byte of "é", so the expected status falls back to the 299 b's, on a character boundary.
  struct Case {
    const char* name;
    std::string xml;
    // Subscribe, error and non-presence stanzas give no status at all, and their remaining fields
    // are never compared.
    bool taken;
    // Among the taken cases, only type='unavailable' expects available to be false.
    bool available;
    // An empty or unknown <show> is expected to fall back to SHOW_ONLINE.
    int show;
    // A priority that fails to parse, whether from trailing junk as in 12x or from being beyond
    // int range as in 99999999999, is expected to give 0.
    int priority;
    std::string status;
  } cases[] = {
      {"no type", "<presence from='a@b/c'/>", true, true, SHOW_ONLINE, 0, ""},
      {"unavailable", "<presence from='a@b/c' type='unavailable'/>", true, false, SHOW_NONE, 0, ""},
      {"subscribe is not taken", "<presence from='a@b' type='subscribe'/>", false, false, 0, 0, ""},
      {"error is not taken", "<presence from='a@b' type='error'/>", false, false, 0, 0, ""},
      {"away", "<presence><show>away</show></presence>", true, true, SHOW_AWAY, 0, ""},
      {"xa", "<presence><show>xa</show></presence>", true, true, SHOW_XA, 0, ""},
      {"dnd", "<presence><show>dnd</show></presence>", true, true, SHOW_DND, 0, ""},
      {"chat", "<presence><show>chat</show></presence>", true, true, SHOW_CHAT, 0, ""},
      {"empty show", "<presence><show/></presence>", true, true, SHOW_ONLINE, 0, ""},
      {"unknown show", "<presence><show>bogus</show></presence>", true, true, SHOW_ONLINE, 0, ""},
      {"priority", "<presence><priority>-5</priority></presence>", true, true, SHOW_ONLINE, -5, ""},
      {"bad priority", "<presence><priority>12x</priority></presence>", true, true, SHOW_ONLINE, 0, ""},
      {"huge priority", "<presence><priority>99999999999</priority></presence>", true, true, SHOW_ONLINE, 0, ""},
      {"301 ASCII bytes cut to 300", "<presence><status>" + long_ascii + "</status></presence>", true, true,
       SHOW_ONLINE, 0, std::string(300, 'a')},
      {"cut before a split character", "<presence><status>" + split + "</status></presence>", true, true, SHOW_ONLINE,
       0, std::string(299, 'b')},
      {"not a presence", "<message from='a@b'/>", false, false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // All cases share these EXPECT lines, so the trace names the failing case in any message.
    SCOPED_TRACE(c.name);
    auto tag = Parse(c.xml);
    ASSERT_TRUE(tag);
    auto s = ParsePresence(*tag);
    ASSERT_EQ(s.has_value(), c.taken);
    if (!s) continue;
    EXPECT_EQ(s->available, c.available);
    EXPECT_EQ(s->show, c.show);
    EXPECT_EQ(s->priority, c.priority);
    EXPECT_EQ(s->status, c.status);
  }
}

TEST(PresenceParseTest, CapabilitiesAndTheirTokens) {
  const std::string node = kCapsNode;
  // Here know means know_capabilities and service means is_google_client; tokens are read only for
  // kCapsNode, so another node gives an empty version and no voice or share even with
  // ext='share-v1'.
  struct Case {
    std::string c;
    bool know;
    bool service;
    std::string version;
    bool voice;
    bool share;
  } cases[] = {
      {"<c xmlns='http://jabber.org/protocol/caps' node='" + node + "' ver='pc' ext='share-v1 voice-v1'/>", true, true,
       "pc", true, true},
      {"<c xmlns='http://jabber.org/protocol/caps' node='" + node + "' ver='pc' ext='voice-v1share-v1'/>", true, true,
       "pc", false, false},
      {"<c xmlns='http://jabber.org/protocol/caps' node='" + node + "' ver='v' ext='\tshare-v1'/>", true, true, "v",
       false, true},
      {"<c xmlns='http://jabber.org/protocol/caps' node='http://other/caps' ver='v' ext='share-v1'/>", true, false, "",
       false, false},
      {"<c xmlns='urn:other' node='" + node + "' ver='v'/>", false, false, "", false, false},
      {"<c xmlns='http://jabber.org/protocol/caps'/>", true, false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    auto tag =
        Parse("<presence from='a@b/r'>" + c.c + "<x xmlns='jabber:x:delay' stamp='20260101T10:00:00'/></presence>");
    auto s = ParsePresence(*tag);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->know_capabilities, c.know);
    EXPECT_EQ(s->is_google_client, c.service);
    EXPECT_EQ(s->version, c.version);
    EXPECT_EQ(s->voice, c.voice);
    EXPECT_EQ(s->share, c.share);
    EXPECT_EQ(s->sent_time, "20260101T10:00:00");
  }
  // The arguments are the list, then the token; an empty token is not found even in a nonempty
  // list.
  EXPECT_FALSE(ListContainsToken("share-v1", ""));
  // Here the token follows a space; in the next check the first match of share-v1 lies inside
  // xshare-v1, so the result is false even though the whole token appears later.
  EXPECT_TRUE(ListContainsToken("a share-v1", "share-v1"));
  // Only the first occurrence counts.
  EXPECT_FALSE(ListContainsToken("xshare-v1 share-v1", "share-v1"));
}

TEST(PresenceBuildTest, TheFirstAndTheHeartbeatPresences) {
  Status s;
  s.available = true;
  s.show = SHOW_ONLINE;
  s.know_capabilities = true;
  s.is_google_client = true;
  s.version = "MY-PC";
  std::unique_ptr<gloox::Tag> first(PresenceFromStatus(s));
  const std::string xml = first->xml();
  // rfind with position 0 is a starts-with test; the stamp value is the send time, so only the
  // text up to stamp=' is fixed, including an empty status, priority 0 and ext='' because voice
  // and share are false.
  EXPECT_EQ(xml.rfind("<presence><status/><priority>0</priority><c xmlns='http://jabber.org/protocol/caps' node='" +
                          std::string(kCapsNode) + "' ver='MY-PC' ext=''/><x xmlns='jabber:x:delay' stamp='",
                      0),
            0u)
      << xml;
  // The heartbeat carries only the caps element, with ext='share-v1' and no stamp, so its whole
  // text is compared.
  std::unique_ptr<gloox::Tag> beat(HeartbeatPresence("MY-PC"));
  EXPECT_EQ(beat->xml(), "<presence><c xmlns='http://jabber.org/protocol/caps' node='" + std::string(kCapsNode) +
                             "' ver='MY-PC' ext='share-v1'/></presence>");
  Status away;
  away.available = true;
  away.show = SHOW_NONE;  // sent as away
  away.voice = true;
  away.share = true;
  away.know_capabilities = away.is_google_client = true;
  std::unique_ptr<gloox::Tag> t(PresenceFromStatus(away));
  EXPECT_NE(t->xml().find("<show>away</show>"), std::string::npos);
  // Share is listed before voice.
  EXPECT_NE(t->xml().find("ext='share-v1 voice-v1'"), std::string::npos);
  Status gone;
  std::unique_ptr<gloox::Tag> u(PresenceFromStatus(gone));
  // A default Status builds only an unavailable presence, with no caps or stamp.
  EXPECT_EQ(u->xml(), "<presence type='unavailable'/>");
}

TEST(JingleInfoTest, ServersTokensAndSenders) {
  // Of the four STUN servers, only the one with both a host and an in-range port is kept; a
  // missing port, a missing host or port 99999 drops the entry, as does a relay server without a
  // host.
  auto tag = Parse(
      "<iq type='result'><query xmlns='google:jingleinfo'>"
      "<stun><server host='stun.example' udp='19302'/><server host='nohost-port'/><server udp='1'/>"
      "<server host='bad' udp='99999'/></stun>"
      "<relay><token>tok</token><server host='relay.example'/><server/></relay></query></iq>");
  auto info = ParseJingleInfo(*tag);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->stun_hosts.size(), 1u);
  EXPECT_EQ(info->stun_hosts[0].first, "stun.example");
  EXPECT_EQ(info->stun_hosts[0].second, 19302);
  EXPECT_EQ(info->relay_token, "tok");
  EXPECT_EQ(info->relay_hosts, std::vector<std::string>{"relay.example"});
  // A jingleinfo query with no children still parses to empty lists, while another namespace gives
  // no result.
  auto empty = ParseJingleInfo(*Parse("<iq type='result'><query xmlns='google:jingleinfo'/></iq>"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->stun_hosts.empty());
  EXPECT_FALSE(ParseJingleInfo(*Parse("<iq type='result'><query xmlns='other'/></iq>")));

  // The arguments are the sender, the own bare JID and the own domain: an empty sender, the bare
  // JID or the domain is accepted, while another user or the own JID with a resource is rejected.
  EXPECT_TRUE(JingleInfoSenderAllowed("", "me@example.com", "example.com"));
  EXPECT_TRUE(JingleInfoSenderAllowed("me@example.com", "me@example.com", "example.com"));
  EXPECT_TRUE(JingleInfoSenderAllowed("example.com", "me@example.com", "example.com"));
  EXPECT_FALSE(JingleInfoSenderAllowed("other@example.com", "me@example.com", "example.com"));
  EXPECT_FALSE(JingleInfoSenderAllowed("me@example.com/res", "me@example.com", "example.com"));
}

TEST(XmppErrorTextTest, EveryCodeHasItsText) {
  EXPECT_STREQ(XmppErrorText(0), "");
  EXPECT_STREQ(XmppErrorText(4), "User is not authorized (Check your username and password)");
  EXPECT_STREQ(XmppErrorText(5), "TLS could not be negotiated");
  EXPECT_STREQ(XmppErrorText(9), "Closed by </stream:stream>");
  EXPECT_STREQ(XmppErrorText(10), "Socket error");
  // Codes past the known range, here 11 and -1, are expected to give "Unknown error".
  EXPECT_STREQ(XmppErrorText(11), "Unknown error");
  EXPECT_STREQ(XmppErrorText(-1), "Unknown error");
  // Every text for codes 0 through 10 fits in 57 bytes.
  for (int code = 0; code <= 10; ++code) EXPECT_LE(std::string(XmppErrorText(code)).size(), 57u);
}

TEST(RedactTest, SaslExchangesNeverReachTheLog) {
  // All four SASL element kinds must lose their payload: nothing may follow the opening tag
  // directly, neither sample payload fragment may remain, and a "not logged" marker must appear.
  const std::string lines[] = {
      "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AG5ldGJyaWRnZQBzZWNyZXQ=</auth>",
      "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>Yz1iaXdzLHI9</response>",
      "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cj1meWtv</challenge>",
      "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dj1ybUY5</success>",
  };
  for (const auto& l : lines) {
    const std::string r = RedactXmppTraffic(l);
    EXPECT_EQ(r.find("xmpp-sasl'>"), std::string::npos) << r;
    EXPECT_EQ(r.find("AG5ldGJyaWRnZQ"), std::string::npos);
    EXPECT_EQ(r.find("Yz1iaXdz"), std::string::npos);
    EXPECT_NE(r.find("not logged"), std::string::npos);
  }
  // Traffic that is not SASL passes through unchanged.
  EXPECT_EQ(RedactXmppTraffic("<presence/>"), "<presence/>");
}

}  // namespace
}  // namespace buzz
