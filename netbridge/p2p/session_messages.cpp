/*
 * Reads session iq stanzas into SessionMessage and Candidate records and builds the outgoing
 * session iqs, results and errors. Parsing goes through ParseLong and ParseCandidate for numbers
 * and candidates, and writing goes through WriteCandidate and Reply. Candidate ids and passwords
 * come from one shared generator behind a mutex.
 */
#include "netbridge/p2p/session_messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace cricket {

namespace {

// Rejects empty text, trailing characters, an overflow that strtol reports through errno, and
// values outside [min, max]; for example "65536" fails the port bound and "80x" stops at 'x'.
// `out` is written only on success.
bool ParseLong(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Name, address and a port in 1..65535 are required. Preference, when present, must be a finite
// number of at least zero, and generation must lie in 0..INT32_MAX. Absent optional attributes
// keep the Candidate defaults ("udp", "local", "0"). `c` may be half filled on false, so callers
// drop it.
bool ParseCandidate(const buzz::XmlElement& e, Candidate* c) {
  c->name = e.findAttribute("name");
  c->address = e.findAttribute("address");
  long port = 0;
  if (c->name.empty() || c->address.empty() || !ParseLong(e.findAttribute("port"), 1, 65535, &port)) return false;
  c->port = static_cast<uint16_t>(port);
  if (e.hasAttribute("preference")) {
    const std::string text = e.findAttribute("preference");
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (text.empty() || !end || *end != '\0' || !std::isfinite(v) || v < 0.0f) return false;
    c->preference = v;
  }
  if (e.hasAttribute("generation")) {
    long generation = 0;
    if (!ParseLong(e.findAttribute("generation"), 0, INT32_MAX, &generation)) return false;
    c->generation = static_cast<int>(generation);
  }
  c->username = e.findAttribute("username");
  c->password = e.findAttribute("password");
  if (e.hasAttribute("protocol")) c->protocol = e.findAttribute("protocol");
  if (e.hasAttribute("type")) c->type = e.findAttribute("type");
  if (e.hasAttribute("network")) c->network = e.findAttribute("network");
  return true;
}

// gloox drops an attribute with an empty value; the wire keeps it.
void AddAttribute(buzz::XmlElement* e, const std::string& name, const std::string& value) {
  e->addAttribute(new gloox::Tag::Attribute(name, value));
}

// Writes all ten attributes every time, even empty ones. The element is made with `parent`, so the
// returned pointer may be ignored, as MakeCandidatesIq does.
buzz::XmlElement* WriteCandidate(buzz::XmlElement* parent, const Candidate& c) {
  auto* e = new buzz::XmlElement(parent, "candidate");
  AddAttribute(e, "name", c.name);
  AddAttribute(e, "address", c.address);
  AddAttribute(e, "port", std::to_string(c.port));
  AddAttribute(e, "preference", FormatPreference(c.preference));
  AddAttribute(e, "username", c.username);
  AddAttribute(e, "password", c.password.empty() ? CreateRandomString(16) : c.password);
  AddAttribute(e, "protocol", c.protocol);
  AddAttribute(e, "type", c.type);
  AddAttribute(e, "network", c.network);
  AddAttribute(e, "generation", std::to_string(c.generation));
  return e;
}

// "to" is set only when the sender is known. The id goes through AddAttribute so that an empty id
// is still echoed.
std::unique_ptr<buzz::XmlElement> Reply(const SessionMessage& msg, const char* type) {
  auto iq = std::make_unique<buzz::XmlElement>("iq");
  iq->addAttribute("type", type);
  if (!msg.from.empty()) iq->addAttribute("to", msg.from);
  AddAttribute(iq.get(), "id", msg.iq_id);
  return iq;
}

}  // namespace

// Only the first session child in the session namespace is read. The fields are filled before the
// required ones are checked, so on kBadRequest `msg` still carries the id, sender and session
// element that MakeError needs.
ParseStatus ParseSessionMessage(const buzz::XmlElement& stanza, SessionMessage* msg) {
  if (stanza.name() != "iq" || stanza.findAttribute("type") != "set") return ParseStatus::kNotSession;
  const buzz::XmlElement* session = nullptr;
  for (const buzz::XmlElement* child : stanza.children()) {
    if (child->name() == "session" && child->xmlns() == NS_GOOGLE_SESSION) {
      session = child;
      break;
    }
  }
  if (!session) return ParseStatus::kNotSession;
  msg->iq_id = stanza.findAttribute("id");
  msg->from = stanza.findAttribute("from");
  msg->to = stanza.findAttribute("to");
  msg->type = session->findAttribute("type");
  msg->sid = session->findAttribute("id");
  msg->initiator = session->findAttribute("initiator");
  msg->session = session;
  if (msg->type.empty() || msg->sid.empty() || msg->initiator.empty()) return ParseStatus::kBadRequest;
  return ParseStatus::kOk;
}

// Candidates sit directly under the session for "candidates" and under the p2p transport child for
// "transport-info". Children other than <candidate> are skipped, and a holder with none yields
// true with `out` replaced by an empty list.
bool ParseCandidates(const buzz::XmlElement& session, const std::string& type, std::vector<Candidate>* out) {
  const buzz::XmlElement* holder = &session;
  if (type == kTypeTransportInfo) {
    holder = nullptr;
    for (const buzz::XmlElement* child : session.children()) {
      if (child->name() == "transport" && child->xmlns() == NS_GOOGLE_P2P) {
        holder = child;
        break;
      }
    }
    if (!holder) return false;
  } else if (type != kTypeCandidates) {
    return false;
  }
  std::vector<Candidate> parsed;
  for (const buzz::XmlElement* child : holder->children()) {
    if (child->name() != "candidate") continue;
    Candidate c;
    if (!ParseCandidate(*child, &c)) return false;
    parsed.push_back(std::move(c));
  }
  *out = std::move(parsed);
  return true;
}

const buzz::XmlElement* FindDescription(const buzz::XmlElement& session,
                                        const std::function<bool(const std::string&)>& registered) {
  for (const buzz::XmlElement* child : session.children()) {
    if (child->name() == "description" && registered(child->xmlns())) return child;
  }
  return nullptr;
}

bool HasP2PTransport(const buzz::XmlElement& session) {
  for (const buzz::XmlElement* child : session.children()) {
    if (child->name() == "transport" && child->xmlns() == NS_GOOGLE_P2P) return true;
  }
  return false;
}

std::unique_ptr<buzz::XmlElement> MakeSessionIq(const std::string& to, const std::string& type, const std::string& sid,
                                                const std::string& initiator) {
  auto iq = std::make_unique<buzz::XmlElement>("iq");
  iq->addAttribute("type", "set");
  iq->addAttribute("to", to);
  auto* session = new buzz::XmlElement(iq.get(), "session");
  session->setXmlns(NS_GOOGLE_SESSION);
  session->addAttribute("type", type);
  session->addAttribute("id", sid);
  session->addAttribute("initiator", initiator);
  return iq;
}

// findChild returns the first child named "session", which MakeSessionIq makes the only child.
buzz::XmlElement* SessionElement(buzz::XmlElement* iq) { return iq ? iq->findChild("session") : nullptr; }

std::unique_ptr<buzz::XmlElement> MakeCandidatesIq(const std::string& to, const std::string& sid,
                                                   const std::string& initiator, SessionDialect dialect,
                                                   const std::vector<Candidate>& candidates) {
  // The dialect picks both the session type and the holder. For kCandidates the candidates go
  // straight under <session>; for kTransportInfo they go under a new p2p <transport>.
  const bool newer = dialect == SessionDialect::kTransportInfo;
  auto iq = MakeSessionIq(to, newer ? kTypeTransportInfo : kTypeCandidates, sid, initiator);
  buzz::XmlElement* holder = SessionElement(iq.get());
  if (newer) {
    holder = new buzz::XmlElement(holder, "transport");
    holder->setXmlns(NS_GOOGLE_P2P);
  }
  for (const Candidate& c : candidates) WriteCandidate(holder, c);
  return iq;
}

std::unique_ptr<buzz::XmlElement> MakeResult(const SessionMessage& msg) { return Reply(msg, "result"); }

// The cloned session element comes before <error>, which holds one condition element in the
// stanzas namespace; for example, "bad-request" gives <error type='cancel'><bad-request
// xmlns=.../></error>.
std::unique_ptr<buzz::XmlElement> MakeError(const SessionMessage& msg, const std::string& condition) {
  auto iq = Reply(msg, "error");
  if (msg.session) iq->addChild(msg.session->clone());
  auto* error = new buzz::XmlElement(iq.get(), "error");
  error->addAttribute("type", "cancel");
  auto* cond = new buzz::XmlElement(error, condition);
  cond->setXmlns(NS_XMPP_STANZAS);
  return iq;
}

// %.6g drops a trailing ".0", which is put back when there is neither a point nor an exponent:
// 1.0f prints "1" and becomes "1.0", while 0.35f prints "0.35" and 1e-7 prints "1e-07", both kept
// as they are.
std::string FormatPreference(float preference) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(preference));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

namespace {
// The statics are made once, on first use. The generator is returned with its mutex already locked
// into `*lock`, so each caller draws under the lock until its own lock goes out of scope.
std::mt19937& Generator(std::unique_lock<std::mutex>* lock) {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  *lock = std::unique_lock<std::mutex>(mutex);
  return generator;
}
}  // namespace

std::string CreateRandomString(size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::unique_lock<std::mutex> lock;
  std::mt19937& g = Generator(&lock);
  // sizeof counts the terminating NUL, so the 62 usable characters are indices 0..61, which is
  // sizeof minus 2.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(length, ' ');
  for (char& c : s) c = kAlphabet[pick(g)];
  return s;
}

std::string CreateRandomId() {
  std::unique_lock<std::mutex> lock;
  std::mt19937& g = Generator(&lock);
  // One 32-bit draw written in decimal, from 1 to 10 digits, so it always fits a uint32_t when
  // read back.
  return std::to_string(static_cast<uint32_t>(g()));
}

}  // namespace cricket
