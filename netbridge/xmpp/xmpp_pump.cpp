/*
 * Drives one gloox client over an XmppSocket and folds its events into the engine states and error
 * codes. DoLogin builds the client, wires the socket's signals and data, runs prepare and starts a
 * non-blocking connect; socket signals and gloox's listener calls then move the state through
 * start, opening, open and closed, and onDisconnect picks the error from gloox's reason together
 * with socket_closed_ and bind_failed_. Every gloox log line passes handleLog, where XML traffic
 * is redacted before it is logged.
 */
#include "netbridge/xmpp/xmpp_pump.h"

#include <gloox/tlsbase.h>

#include "netbridge/base/logging.h"
#include "netbridge/xmpp/xmpp_socket.h"

namespace buzz {

namespace {
// Trusted on every login, ahead of the configured CA file when there is one.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
}  // namespace

// Texts of the XmppError codes; any other code, 14 for example, gives "Unknown error".
const char* XmppErrorText(int code) {
  switch (code) {
    case 0:
      return "";
    case 1:
      return "Malformed XML or encoding error";
    case 2:
      return "XMPP stream error";
    case 3:
      return "XMPP version error";
    case 4:
      return "User is not authorized (Check your username and password)";
    case 5:
      return "TLS could not be negotiated";
    case 6:
      return "Authentication could not be negotiated";
    case 7:
      return "Resource or session binding could not be negotiated";
    case 8:
      return "Connection closed by output handler.";
    case 9:
      return "Closed by </stream:stream>";
    case 10:
      return "Socket error";
    default:
      return "Unknown error";
  }
}

// Example: "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>...</auth>" mentions
// xmpp-sasl, is cut at its first space and becomes "<auth ...> [SASL payload not logged]". Lines
// starting with one of the four names are cut even without the namespace; a line with no space, >
// or / keeps all of itself before the note.
std::string RedactXmppTraffic(const std::string& line) {
  // SASL elements carry the password (PLAIN) or proofs of it (SCRAM).
  static const char* kSasl[] = {"<auth", "<response", "<challenge", "<success"};
  if (line.find("xmpp-sasl") == std::string::npos) {
    bool sasl_element = false;
    for (const char* name : kSasl) sasl_element = sasl_element || line.rfind(name, 0) == 0;
    if (!sasl_element) return line;
  }
  const size_t end = line.find_first_of(" >/");
  return line.substr(0, end) + " ...> [SASL payload not logged]";
}

XmppPump::XmppPump() = default;

XmppPump::~XmppPump() { Logout(); }

// SignalStateChange fires only on a real change, so a repeated event raises it once.
void XmppPump::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  SignalStateChange(state);
}

void XmppPump::DoLogin(const XmppClientSettings& settings, XmppSocket* socket,
                       const std::function<void(gloox::Client&)>& prepare) {
  gloox::JID jid;
  jid.setUsername(settings.user);
  jid.setServer(settings.host);
  jid.setResource(settings.resource);
  client_ = std::make_unique<gloox::Client>(jid, settings.password);
  // All gloox logging comes to handleLog, so stanza traffic reaches the log only after
  // RedactXmppTraffic.
  client_->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, this);
  client_->registerConnectionListener(this);
  client_->disableRoster();
  client_->setTls(gloox::TLSRequired);
  client_->setCompression(false);
  // The certificate is checked against this name; the socket goes to the
  // configured host and port.
  client_->setServer(settings.host);
  // The socket's connect and close signals drive STATE_OPENING and socket_closed_; gloox's own
  // listener calls drive open and closed.
  socket_ = socket;
  socket_->SignalConnected.connect(this, &XmppPump::OnSocketConnected);
  socket_->SignalCloseEvent.connect(this, &XmppPump::OnSocketClosed);
  socket_->registerConnectionDataHandler(client_.get());
  client_->setConnectionImpl(socket_);
  // prepare runs before connect, so its handlers and the first presence are in place for the first
  // stanzas.
  if (prepare) prepare(*client_);
  SetState(STATE_START);
  // connect(false) returns without waiting for the stream; failures found later reach onDisconnect
  // instead of this branch.
  if (!client_->connect(false)) {
    error_ = ERROR_SOCKET;
    SetState(STATE_CLOSED);
    return;
  }
  // Trust is set on the TLS object that connect() made: set on the client
  // before, it would not reach it.
  gloox::StringList cas{kSystemCaBundle};
  if (!settings.ca_file.empty()) cas.push_back(settings.ca_file);
  if (gloox::TLSBase* tls = client_->encryptionImpl()) tls->setCACerts(cas);
}

// logging_out_ lets this run once per pump; disconnect is skipped when the stream or the socket
// has already closed, and onDisconnect then sets closed without a signal.
void XmppPump::Logout() {
  if (!client_ || logging_out_) return;
  logging_out_ = true;
  if (state_ != STATE_CLOSED && !socket_closed_) client_->disconnect();
}

void XmppPump::OnSocketConnected() { SetState(STATE_OPENING); }

// Read by onDisconnect to tell a closed socket (8) from a closed stream (9) or a socket error
// (10).
void XmppPump::OnSocketClosed(int) { socket_closed_ = true; }

void XmppPump::onConnect() { SetState(STATE_OPEN); }

void XmppPump::onDisconnect(gloox::ConnectionError e) {
  if (logging_out_) {
    state_ = STATE_CLOSED;  // our own logout raises nothing
    return;
  }
  switch (e) {
    case gloox::ConnUserDisconnected:
      // The bind and session error handlers below disconnect the client themselves, so a user
      // disconnect after either of them is reported as ERROR_BIND.
      error_ = bind_failed_ ? ERROR_BIND : ERROR_NONE;
      break;
    case gloox::ConnParseError:
      error_ = ERROR_XML;
      break;
    case gloox::ConnStreamError:
      error_ = ERROR_STREAM;
      break;
    case gloox::ConnStreamVersionError:
      error_ = ERROR_VERSION;
      break;
    case gloox::ConnAuthenticationFailed:
      error_ = ERROR_UNAUTHORIZED;
      break;
    case gloox::ConnTlsFailed:
    case gloox::ConnTlsNotAvailable:
      error_ = ERROR_TLS;
      break;
    case gloox::ConnNoSupportedAuth:
      error_ = ERROR_AUTH;
      break;
    // XmppSocket reports a connect that fails before completing as ConnConnectionRefused, which
    // lands here as ERROR_SOCKET.
    case gloox::ConnConnectionRefused:
    case gloox::ConnDnsError:
      error_ = ERROR_SOCKET;
      break;
    case gloox::ConnStreamClosed:
      error_ = socket_closed_ ? ERROR_CONNECTION_CLOSED : ERROR_DOCUMENT_CLOSED;
      break;
    case gloox::ConnIoError:
    default:
      error_ = socket_closed_ ? ERROR_CONNECTION_CLOSED : ERROR_SOCKET;
      break;
  }
  SetState(STATE_CLOSED);
}

// Any status short of CertOk makes this return false, which rejects the server; the test whose
// hive names another CA expects error 5 after it.
bool XmppPump::onTLSConnect(const gloox::CertInfo& info) {
  if (info.status != gloox::CertOk) {
    LOG(LS_ERROR) << "the XMPP server's certificate is not trusted (status 0x" << std::hex << info.status << ")";
    return false;
  }
  return true;
}

void XmppPump::onResourceBindError(const gloox::Error*) {
  bind_failed_ = true;
  client_->disconnect();
}

void XmppPump::onSessionCreateError(const gloox::Error*) {
  bind_failed_ = true;
  client_->disconnect();
}

void XmppPump::handleLog(gloox::LogLevel, gloox::LogArea area, const std::string& message) {
  if (area == gloox::LogAreaXmlIncoming || area == gloox::LogAreaXmlOutgoing) {
    LOG(LS_SENSITIVE) << (area == gloox::LogAreaXmlIncoming ? "RECV: " : "SEND: ") << RedactXmppTraffic(message);
  } else {
    LOG(LS_VERBOSE) << "gloox: " << message;
  }
}

}  // namespace buzz
