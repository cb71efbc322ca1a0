#pragma once
// XmppPump: owns the XMPP client (gloox) and turns its events into the
// engine states and error codes the call client follows:
//   states 0 none, 1 start, 2 opening, 3 open, 4 closed;
//   errors 0 none, 1 XML, 2 stream, 3 version, 4 unauthorized, 5 TLS,
//   6 auth mechanism, 7 bind/session, 8 socket closed, 9 </stream:stream>,
//   10 socket error (connect failed).
// TLS is always verified: the system's CAs plus an optional CA file, and the
// name checked is the JID's domain.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/loghandler.h>

#include <functional>
#include <memory>
#include <string>

#include "netbridge/base/sigslot.h"

namespace buzz {

class XmppSocket;

enum XmppState { STATE_NONE = 0, STATE_START = 1, STATE_OPENING = 2, STATE_OPEN = 3, STATE_CLOSED = 4 };
enum XmppError {
  ERROR_NONE = 0,
  ERROR_XML = 1,
  ERROR_STREAM = 2,
  ERROR_VERSION = 3,
  ERROR_UNAUTHORIZED = 4,
  ERROR_TLS = 5,
  ERROR_AUTH = 6,
  ERROR_BIND = 7,
  ERROR_CONNECTION_CLOSED = 8,
  ERROR_DOCUMENT_CLOSED = 9,
  ERROR_SOCKET = 10,
};

struct XmppClientSettings {
  std::string user;      // the JID's node
  std::string password;  // never logged
  std::string resource;
  std::string host;  // the JID's domain: the certificate's name
  std::string server_host;
  int server_port = 5222;
  std::string ca_file;  // trusted beside the system's CAs; may be empty
};

// The text of an engine error code.
const char* XmppErrorText(int code);

// Hides SASL exchanges and the like from a line of XMPP traffic.
std::string RedactXmppTraffic(const std::string& line);

class XmppPump : public gloox::ConnectionListener, public gloox::LogHandler, public sigslot::has_slots {
 public:
  XmppPump();
  ~XmppPump() override;

  // Connects with `socket` (the client takes it over). `prepare` runs on the
  // new client before it connects (handlers, the first presence).
  void DoLogin(const XmppClientSettings& settings, XmppSocket* socket,
               const std::function<void(gloox::Client&)>& prepare);
  // Logs out: </stream:stream> and the socket closed. No state is raised.
  void Logout();

  gloox::Client* client() { return client_.get(); }
  int state() const { return state_; }
  int error() const { return error_; }

  sigslot::signal1<int> SignalStateChange;

  // gloox::ConnectionListener
  void onConnect() override;
  void onDisconnect(gloox::ConnectionError e) override;
  bool onTLSConnect(const gloox::CertInfo& info) override;
  void onResourceBindError(const gloox::Error* error) override;
  void onSessionCreateError(const gloox::Error* error) override;
  // gloox::LogHandler
  void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;

 private:
  void SetState(int state);
  void OnSocketConnected();
  void OnSocketClosed(int error);

  std::unique_ptr<gloox::Client> client_;
  XmppSocket* socket_ = nullptr;  // owned by client_
  int state_ = STATE_NONE;
  int error_ = ERROR_NONE;
  bool socket_closed_ = false;
  bool bind_failed_ = false;
  bool logging_out_ = false;
};

}  // namespace buzz
