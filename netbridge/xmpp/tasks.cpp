/*
 * Turns presence stanzas into Status records and Status records back into presence stanzas, builds
 * the heartbeat presence, and reads google:jingleinfo queries. Both presence directions share the
 * caps element: an incoming presence whose caps node is kCapsNode gives its ver and its voice-v1
 * and share-v1 tokens, tested with ListContainsToken, and the outgoing side writes the same node
 * and tokens back through CapsElement. The builders return newly allocated Tags.
 */
#include "netbridge/xmpp/tasks.h"

#include <cstdlib>
#include <ctime>

namespace buzz {

// Example: list "share-v1 voice-v1" with token "voice-v1" gives at 9; list[8] is a space and end
// 17 is the list's end, so true. In "voice-v1x" the byte after the token is x, so false. An empty
// token is never held.
bool ListContainsToken(const std::string& list, const std::string& token) {
  if (token.empty()) return false;
  const size_t at = list.find(token);
  if (at == std::string::npos) return false;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const size_t end = at + token.size();
  return (at == 0 || space(list[at - 1])) && (end == list.size() || space(list[end]));
}

// Example: text "abcé" (bytes a b c C3 A9) with max 4: byte 4 is A9, a continuation byte, so cut
// moves to 3, where C3 starts é, and "abc" is returned. Byte cut is the first byte dropped, so
// checking that it starts a character keeps the prefix whole.
std::string CutStatus(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  // Walk back to a byte that starts a character (or to 0).
  while (cut > 0) {
    const unsigned char c = static_cast<unsigned char>(text[cut]);
    if (c < 0x80 || (c >= 0xC0 && c <= 0xFD)) break;
    --cut;
  }
  return text.substr(0, cut);
}

std::optional<Status> ParsePresence(const gloox::Tag& stanza) {
  if (stanza.name() != "presence") return std::nullopt;
  const std::string type = stanza.findAttribute("type");
  // A presence with any type other than unavailable, such as subscribe or error, gives nullopt; no
  // type at all means available.
  if (stanza.hasAttribute("type") && type != "unavailable") return std::nullopt;
  Status s;
  s.jid = stanza.findAttribute("from");
  // An unavailable presence carries only jid and available false; its status, show, priority and
  // caps are not read.
  if (type == "unavailable") {
    s.available = false;
    return s;
  }
  s.available = true;
  if (const gloox::Tag* status = stanza.findChild("status")) s.status = CutStatus(status->cdata());
  if (const gloox::Tag* priority = stanza.findChild("priority")) {
    const std::string text = priority->cdata();
    char* end = nullptr;
    // Priority is kept only when the whole text is a decimal number within int; otherwise it stays
    // 0.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX) s.priority = static_cast<int>(v);
  }
  // No show child, or a value other than the four below, means online.
  s.show = SHOW_ONLINE;
  if (const gloox::Tag* show = stanza.findChild("show")) {
    const std::string text = show->cdata();
    if (text == "away") {
      s.show = SHOW_AWAY;
    } else if (text == "xa") {
      s.show = SHOW_XA;
    } else if (text == "dnd") {
      s.show = SHOW_DND;
    } else if (text == "chat") {
      s.show = SHOW_CHAT;
    }
  }
  // A caps element of any node sets know_capabilities; version, voice and share are read only for
  // kCapsNode.
  if (const gloox::Tag* caps = stanza.findChild("c", "xmlns", NS_CAPS)) {
    s.know_capabilities = true;
    if (caps->findAttribute("node") == kCapsNode) {
      s.is_google_client = true;
      s.version = caps->findAttribute("ver");
      const std::string ext = caps->findAttribute("ext");
      s.voice = ListContainsToken(ext, "voice-v1");
      s.share = ListContainsToken(ext, "share-v1");
    }
  }
  if (const gloox::Tag* delay = stanza.findChild("x", "xmlns", NS_DELAY)) s.sent_time = delay->findAttribute("stamp");
  return s;
}

namespace {

// The caps child with node kCapsNode, the given ver and an ext attribute that is present even when
// empty.
gloox::Tag* CapsElement(const std::string& version, const std::string& ext) {
  auto* c = new gloox::Tag("c");
  c->setXmlns(NS_CAPS);
  c->addAttribute("node", kCapsNode);
  c->addAttribute("ver", version);
  // An empty ext is sent as such: gloox's addAttribute would drop it.
  c->addAttribute(new gloox::Tag::Attribute("ext", ext));
  return c;
}

// Now in UTC in the delay stamp layout: four-digit year, month and day, then T and hours, minutes
// and seconds joined by colons.
std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H:%M:%S", &tm);
  return stamp;
}

}  // namespace

gloox::Tag* PresenceFromStatus(const Status& s) {
  auto* p = new gloox::Tag("presence");
  if (!s.available) {
    p->addAttribute("type", "unavailable");
    return p;
  }
  // Online and offline send no show child; any value that is not xa, dnd or chat, SHOW_NONE
  // included, goes out as away.
  if (s.show != SHOW_ONLINE && s.show != SHOW_OFFLINE) {
    const char* show = s.show == SHOW_XA ? "xa" : s.show == SHOW_DND ? "dnd" : s.show == SHOW_CHAT ? "chat" : "away";
    new gloox::Tag(p, "show", show);
  }
  new gloox::Tag(p, "status", s.status);
  new gloox::Tag(p, "priority", std::to_string(s.priority));
  if (s.know_capabilities && s.is_google_client) {
    // Example: share and voice give "share-v1 voice-v1"; voice alone gives " voice-v1" with a
    // leading space, which ListContainsToken still reads as the token.
    std::string ext;
    if (s.share) ext = "share-v1";
    if (s.voice) ext += " voice-v1";
    p->addChild(CapsElement(s.version, ext));
  }
  auto* x = new gloox::Tag(p, "x");
  x->setXmlns(NS_DELAY);
  x->addAttribute("stamp", UtcStamp());
  return p;
}

gloox::Tag* HeartbeatPresence(const std::string& version) {
  auto* p = new gloox::Tag("presence");
  p->addChild(CapsElement(version, "share-v1"));
  return p;
}

std::optional<JingleInfo> ParseJingleInfo(const gloox::Tag& iq) {
  const gloox::Tag* query = iq.findChild("query", "xmlns", NS_JINGLE_INFO);
  if (!query) return std::nullopt;
  JingleInfo info;
  if (const gloox::Tag* stun = query->findChild("stun")) {
    // A server without host or udp, or whose udp is not a whole number from 0 to 65535, is
    // skipped; the rest keep their order.
    for (const gloox::Tag* server : stun->findChildren("server")) {
      const std::string host = server->findAttribute("host");
      const std::string udp = server->findAttribute("udp");
      if (host.empty() || udp.empty()) continue;
      char* end = nullptr;
      const long port = std::strtol(udp.c_str(), &end, 10);
      if (!end || *end != '\0' || port < 0 || port > 65535) continue;
      info.stun_hosts.emplace_back(host, static_cast<uint16_t>(port));
    }
  }
  if (const gloox::Tag* relay = query->findChild("relay")) {
    // Only the first token child is read; relay servers without a host attribute are skipped.
    if (const gloox::Tag* token = relay->findChild("token")) info.relay_token = token->cdata();
    for (const gloox::Tag* server : relay->findChildren("server")) {
      const std::string host = server->findAttribute("host");
      if (!host.empty()) info.relay_hosts.push_back(host);
    }
  }
  return info;
}

// An empty from, as on a push that names no sender, is accepted along with the own bare JID and
// the own domain; a full JID, even of another own resource, is not.
bool JingleInfoSenderAllowed(const std::string& from, const std::string& own_bare, const std::string& own_domain) {
  return from.empty() || from == own_bare || from == own_domain;
}

}  // namespace buzz
