#pragma once
// XmppSocket: the XMPP client's TCP connection, driven by the calling
// thread's loop (GLib watches on its context) instead of blocking reads.
// It raises its close signal when the socket itself fails or the server
// closes it, before it tells the client; that is how a broken network is told
// from an orderly end of the stream. TLS runs inside the client, over it.
#include <gloox/connectionbase.h>
#include <glib-unix.h>
#include <glib.h>

#include <string>

#include "netbridge/base/sigslot.h"

namespace buzz {

class XmppSocket : public gloox::ConnectionBase {
 public:
  XmppSocket(const std::string& host, int port);
  ~XmppSocket() override;

  // Non-blocking: the outcome arrives through the loop.
  gloox::ConnectionError connect() override;
  gloox::ConnectionError recv(int timeout = -1) override;
  bool send(const std::string& data) override;
  gloox::ConnectionError receive() override;
  // The client's own close: no signal, no callback.
  void disconnect() override;
  void getStatistics(long int& total_in, long int& total_out) override;
  gloox::ConnectionBase* newInstance() const override;

  // The TCP connection is up (the stream header goes out now).
  sigslot::signal0<> SignalConnected;
  // The socket failed or was closed by the other side; errno (0 for EOF).
  sigslot::signal1<int> SignalCloseEvent;

  bool was_connected() const { return was_connected_; }

 private:
  static gboolean OnWritable(gint fd, GIOCondition cond, gpointer self);
  static gboolean OnReadable(gint fd, GIOCondition cond, gpointer self);
  static gboolean OnConnectFailed(gpointer self);
  void Fail(int error);
  void Flush();
  void RemoveWatches();
  void CloseFd();

  // Sources on the thread's own context (not GLib's global one).
  GSource* Watch(GIOCondition cond, GUnixFDSourceFunc fn);
  static void Drop(GSource** source);

  int fd_ = -1;
  GSource* read_watch_ = nullptr;
  GSource* write_watch_ = nullptr;
  GSource* fail_source_ = nullptr;
  int pending_error_ = 0;
  std::string out_;
  bool connecting_ = false;
  bool was_connected_ = false;
  long total_in_ = 0;
  long total_out_ = 0;
};

}  // namespace buzz
