#pragma once
// The stanzas of the older session protocol: one <session> element in an iq
// set, with its type ("initiate", "accept", "reject", "terminate",
// "candidates", "transport-info", "transport-accept"), the session id and the
// initiator's full JID. Candidates travel in one of two dialects: the older
// one puts <candidate/> elements straight into a "candidates" session; the
// newer one wraps them in a p2p <transport/> inside a "transport-info"
// session. Parsing never trusts the input: every malformed message is
// reported, never half taken.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/p2p/transport.h"
#include "netbridge/xmpp/xml_element.h"

namespace cricket {

inline constexpr const char* NS_GOOGLE_SESSION = "http://www.google.com/session";
inline constexpr const char* NS_GOOGLE_P2P = "http://www.google.com/transport/p2p";
inline constexpr const char* NS_XMPP_STANZAS = "urn:ietf:params:xml:ns:xmpp-stanzas";

// The session types on the wire.
inline constexpr const char* kTypeInitiate = "initiate";
inline constexpr const char* kTypeAccept = "accept";
inline constexpr const char* kTypeReject = "reject";
inline constexpr const char* kTypeTerminate = "terminate";
inline constexpr const char* kTypeCandidates = "candidates";
inline constexpr const char* kTypeTransportInfo = "transport-info";
inline constexpr const char* kTypeTransportAccept = "transport-accept";

// The stanza error conditions the session layer answers with.
inline constexpr const char* kErrorBadRequest = "bad-request";
inline constexpr const char* kErrorFeatureNotImplemented = "feature-not-implemented";
inline constexpr const char* kErrorItemNotFound = "item-not-found";
inline constexpr const char* kErrorUnexpectedRequest = "unexpected-request";

enum class SessionDialect {
  kCandidates,     // older: <session type='candidates'><candidate/>...
  kTransportInfo,  // newer: <session type='transport-info'><transport xmlns=p2p><candidate/>...
};

// A received session iq, as far as the session layer reads it. `session`
// points into the stanza it was parsed from.
struct SessionMessage {
  std::string iq_id;
  std::string from;  // the sender's full JID
  std::string to;
  std::string type;
  std::string sid;
  std::string initiator;
  const buzz::XmlElement* session = nullptr;
};

enum class ParseStatus {
  kOk,
  kNotSession,  // not an iq set with a session element: not ours
  kBadRequest,  // ours, but without type, id or initiator
};
ParseStatus ParseSessionMessage(const buzz::XmlElement& stanza, SessionMessage* msg);

// The candidates of a "candidates" or "transport-info" session element.
// False (and `out` untouched) when any candidate is malformed or the type
// carries no candidates.
bool ParseCandidates(const buzz::XmlElement& session, const std::string& type, std::vector<Candidate>* out);

// The first direct "description" child whose namespace `registered` takes.
const buzz::XmlElement* FindDescription(const buzz::XmlElement& session,
                                        const std::function<bool(const std::string&)>& registered);
// True when an initiate carries a p2p <transport/>: the newer dialect.
bool HasP2PTransport(const buzz::XmlElement& session);

// <iq type='set' to=TO><session xmlns=... type id initiator/></iq>; the
// session element is the iq's only child.
std::unique_ptr<buzz::XmlElement> MakeSessionIq(const std::string& to, const std::string& type, const std::string& sid,
                                                const std::string& initiator);
buzz::XmlElement* SessionElement(buzz::XmlElement* iq);
// Candidates in the given dialect. An empty candidate password is written as
// a fresh random one (ICE in this dialect never checks it).
std::unique_ptr<buzz::XmlElement> MakeCandidatesIq(const std::string& to, const std::string& sid,
                                                   const std::string& initiator, SessionDialect dialect,
                                                   const std::vector<Candidate>& candidates);
// The result to a taken iq, and an error of type cancel with `condition`
// that echoes the session element.
std::unique_ptr<buzz::XmlElement> MakeResult(const SessionMessage& msg);
std::unique_ptr<buzz::XmlElement> MakeError(const SessionMessage& msg, const std::string& condition);

// The preference as written on the wire: "1.0", "0.9", "0.35".
std::string FormatPreference(float preference);
// Random text of `length` letters and digits, seeded from the OS.
std::string CreateRandomString(size_t length);
// A random session id: decimal digits of a random 32-bit number.
std::string CreateRandomId();

}  // namespace cricket
