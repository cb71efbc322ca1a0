#pragma once
// The XMPP tasks netbridge runs besides its sessions: its own presence, the
// heartbeat presence, incoming presences turned into Status records, and the
// google:jingleinfo query with its pushes. The parsing is kept apart from
// gloox's handlers so that it can be driven with any stanza.
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"

namespace buzz {

inline constexpr const char* NS_CAPS = "http://jabber.org/protocol/caps";
inline constexpr const char* NS_DELAY = "jabber:x:delay";
inline constexpr const char* NS_JINGLE_INFO = "google:jingleinfo";
// The service's caps node: recognises its clients and announces ours.
inline constexpr const char* kCapsNode = "http://www.google.com/xmpp/client/caps";
inline constexpr size_t kMaxStatusBytes = 300;

// Show values.
enum Show { SHOW_NONE = 0, SHOW_OFFLINE = 1, SHOW_XA = 2, SHOW_AWAY = 3, SHOW_DND = 4, SHOW_ONLINE = 5, SHOW_CHAT = 6 };

struct Status {
  std::string jid;
  int priority = 0;
  int show = SHOW_NONE;
  std::string status;
  bool available = false;
  int error_code = 0;
  std::string error_string;
  bool is_google_client_flag = false;  // neither set nor read here
  bool know_capabilities = false;
  bool roster = true;
  bool pmuc = false;
  bool video = false;
  bool camera = false;
  bool is_google_client = false;  // the caps node is the service's
  std::string version;
  bool voice = false;
  bool share = false;
  std::string sent_time;
};

// True when `token` is held by the space-separated list `list`: its first
// occurrence must have a list end or a space, tab, CR or LF on each side.
bool ListContainsToken(const std::string& list, const std::string& token);
// The longest prefix of at most `max` bytes that does not end inside a
// UTF-8 character.
std::string CutStatus(const std::string& text, size_t max = kMaxStatusBytes);

// PresencePushTask's parse of one stanza: nullopt unless it is a presence
// whose type is absent or "unavailable".
std::optional<Status> ParsePresence(const gloox::Tag& stanza);

// The presence a Status turns into (PresenceOutTask), with the delay stamp
// of now.
gloox::Tag* PresenceFromStatus(const Status& s);
// The heartbeat presence: one caps child with ext "share-v1".
gloox::Tag* HeartbeatPresence(const std::string& version);

struct JingleInfo {
  std::string relay_token;
  std::vector<std::string> relay_hosts;
  // host and UDP port
  std::vector<std::pair<std::string, uint16_t>> stun_hosts;
};
// The query child of a jingleinfo result or push; nullopt without one.
std::optional<JingleInfo> ParseJingleInfo(const gloox::Tag& iq);
// A pushed jingleinfo set is taken only from no one, the own bare JID or the
// own domain.
bool JingleInfoSenderAllowed(const std::string& from, const std::string& own_bare, const std::string& own_domain);

// A copy of the stanza element that matched, kept on the stanza for the
// handlers above (gloox parses stanzas into objects that drop the rest).
class RawElement : public gloox::StanzaExtension {
 public:
  RawElement(int type, std::string filter) : StanzaExtension(type), filter_(std::move(filter)) {}
  RawElement(int type, std::string filter, const gloox::Tag* tag)
      : StanzaExtension(type), filter_(std::move(filter)), tag_(tag ? tag->clone() : nullptr) {}
  const std::string& filterString() const override { return filter_; }
  gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override {
    return new RawElement(extensionType(), filter_, tag);
  }
  gloox::Tag* tag() const override { return tag_ ? tag_->clone() : nullptr; }
  gloox::StanzaExtension* clone() const override { return new RawElement(extensionType(), filter_, tag_.get()); }
  const gloox::Tag* element() const { return tag_.get(); }

 private:
  std::string filter_;
  std::unique_ptr<gloox::Tag> tag_;
};

// An element sent as it stands (the caps and delay children of the first
// presence, the jingleinfo query).
class FixedElement : public gloox::StanzaExtension {
 public:
  FixedElement(int type, gloox::Tag* tag) : StanzaExtension(type), tag_(tag) {}
  const std::string& filterString() const override { return empty_; }
  gloox::StanzaExtension* newInstance(const gloox::Tag*) const override { return nullptr; }
  gloox::Tag* tag() const override { return tag_->clone(); }
  gloox::StanzaExtension* clone() const override { return new FixedElement(extensionType(), tag_->clone()); }

 private:
  std::string empty_;
  std::unique_ptr<gloox::Tag> tag_;
};

// Extension type numbers of ours.
enum : int {
  kExtRawPresence = gloox::ExtUser + 40,
  kExtRawJingleInfo,
  kExtJingleInfoQuery,
  kExtFirstPresence,
};

}  // namespace buzz
