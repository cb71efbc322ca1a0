/*
 * Implements gloox's connection interface as a non-blocking IPv4 TCP socket driven by the thread's
 * GLib main loop rather than by gloox's blocking receive. connect opens the socket and adds a
 * write watch; OnWritable finishes the connect and adds a read watch, OnReadable hands each chunk
 * to the registered handler, and send queues into out_, which Flush drains and resumes from
 * OnWritable when the kernel buffer is full. Failures found by the loop go through Fail, which
 * closes everything, raises SignalCloseEvent and tells the handler.
 */
#include "netbridge/xmpp/xmpp_socket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netbridge/base/logging.h"

namespace buzz {

namespace {
// The longest time disconnect spends pushing out bytes still queued.
constexpr int kFinalFlushMs = 1000;
}  // namespace

// No data handler yet; it arrives later through registerConnectionDataHandler.
XmppSocket::XmppSocket(const std::string& host, int port) : gloox::ConnectionBase(nullptr) { setServer(host, port); }

XmppSocket::~XmppSocket() {
  RemoveWatches();
  Drop(&fail_source_);
  CloseFd();
}

// Watches fd_ on the calling thread's default context with this socket as user data; the cast
// through a plain function pointer lets the fd callback be stored as a GSourceFunc.
GSource* XmppSocket::Watch(GIOCondition cond, GUnixFDSourceFunc fn) {
  GSource* source = g_unix_fd_source_new(fd_, cond);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), this, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  return source;
}

// Destroys and releases a source and clears the pointer, so an empty slot or a second drop does
// nothing.
void XmppSocket::Drop(GSource** source) {
  if (!*source) return;
  g_source_destroy(*source);
  g_source_unref(*source);
  *source = nullptr;
}

void XmppSocket::RemoveWatches() {
  Drop(&read_watch_);
  Drop(&write_watch_);
}

void XmppSocket::CloseFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// An open socket returns at once. Only the first IPv4 address is tried; a non-blocking connect
// normally gives EINPROGRESS, and the write watch then reports the result.
gloox::ConnectionError XmppSocket::connect() {
  if (fd_ >= 0) return gloox::ConnNoError;
  m_state = gloox::StateConnecting;
  connecting_ = true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(m_port);
  int error = 0;
  // A failed lookup counts as EHOSTUNREACH.
  if (getaddrinfo(m_server.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    error = EHOSTUNREACH;
  } else {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error = errno;
    } else if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = errno;
    }
    freeaddrinfo(found);
  }
  if (error) {
    // Reported from the loop, as an asynchronous failure is: the client is
    // not re-entered from inside its own connect.
    LOG(LS_WARNING) << "XMPP connect to " << m_server << ":" << m_port << " failed: " << std::strerror(error);
    pending_error_ = error;
    fail_source_ = g_idle_source_new();
    g_source_set_callback(fail_source_, &XmppSocket::OnConnectFailed, this, nullptr);
    g_source_attach(fail_source_, g_main_context_get_thread_default());
    // Success is returned even here; the failure comes later from OnConnectFailed.
    return gloox::ConnNoError;
  }
  write_watch_ = Watch(G_IO_OUT, &XmppSocket::OnWritable);
  return gloox::ConnNoError;
}

gboolean XmppSocket::OnConnectFailed(gpointer self) {
  auto* s = static_cast<XmppSocket*>(self);
  Drop(&s->fail_source_);
  s->Fail(s->pending_error_);
  return G_SOURCE_REMOVE;
}

// Closing comes before the signals, and SignalCloseEvent comes before handleDisconnect, so a
// listener checking socket_closed_ on that disconnect already sees it set. A failure while
// connecting is reported as ConnConnectionRefused, any later one as ConnIoError.
void XmppSocket::Fail(int error) {
  const bool was_connecting = connecting_;
  RemoveWatches();
  CloseFd();
  connecting_ = false;
  m_state = gloox::StateDisconnected;
  SignalCloseEvent(error);
  if (m_handler) {
    m_handler->handleDisconnect(this, was_connecting ? gloox::ConnConnectionRefused : gloox::ConnIoError);
  }
}

// Serves two cases: while connecting, SO_ERROR gives the connect's result; afterwards it resumes a
// Flush that found the kernel buffer full.
gboolean XmppSocket::OnWritable(gint fd, GIOCondition, gpointer self) {
  auto* s = static_cast<XmppSocket*>(self);
  if (s->connecting_) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    Drop(&s->write_watch_);
    if (error) {
      s->Fail(error);
      return G_SOURCE_REMOVE;
    }
    s->connecting_ = false;
    s->was_connected_ = true;
    s->m_state = gloox::StateConnected;
    // Reading starts only once connected, and SignalConnected comes before handleConnect.
    s->read_watch_ = s->Watch(G_IO_IN, &XmppSocket::OnReadable);
    s->SignalConnected();
    if (s->m_handler) s->m_handler->handleConnect(s);
    return G_SOURCE_REMOVE;
  }
  Drop(&s->write_watch_);
  s->Flush();
  return G_SOURCE_REMOVE;
}

// A read of 0 means the peer closed and fails with error 0; EAGAIN and EINTR keep the watch for
// the next event.
gboolean XmppSocket::OnReadable(gint fd, GIOCondition, gpointer self) {
  auto* s = static_cast<XmppSocket*>(self);
  char buf[16384];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    s->Fail(n == 0 ? 0 : errno);
    return G_SOURCE_REMOVE;
  }
  s->total_in_ += n;
  if (s->m_handler) s->m_handler->handleReceivedData(s, std::string(buf, static_cast<size_t>(n)));
  // The client may have closed us meanwhile; the watch went with it.
  return s->read_watch_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Sends as much as the kernel takes and erases the sent prefix; on EAGAIN or EINTR a write watch
// resumes later, and any other error leaves the rest in out_.
void XmppSocket::Flush() {
  while (!out_.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      total_out_ += n;
      out_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!write_watch_) write_watch_ = Watch(G_IO_OUT, &XmppSocket::OnWritable);
      return;
    }
    LOG(LS_ERROR) << "Send error: " << std::strerror(errno);
    return;  // the read side sees the failure and reports it
  }
}

// Bytes given while connecting wait in out_ until a later Flush.
bool XmppSocket::send(const std::string& data) {
  if (fd_ < 0) return false;
  out_ += data;
  if (!connecting_) Flush();
  return true;
}

// Reading is done by the read watch, so this only reports whether the socket is open.
gloox::ConnectionError XmppSocket::recv(int) { return fd_ >= 0 ? gloox::ConnNoError : gloox::ConnNotConnected; }

gloox::ConnectionError XmppSocket::receive() { return gloox::ConnNotConnected; }

// Flushes for at most kFinalFlushMs, polling for writability between tries, then shuts down and
// closes without SignalCloseEvent or handleDisconnect, so only the caller learns of it.
void XmppSocket::disconnect() {
  // What the client queued last (its closing tag) still goes out.
  const uint64_t deadline = g_get_monotonic_time() / 1000 + kFinalFlushMs;
  while (!out_.empty() && fd_ >= 0 && !connecting_) {
    Flush();
    if (out_.empty()) break;
    const int64_t left = static_cast<int64_t>(deadline) - g_get_monotonic_time() / 1000;
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  RemoveWatches();
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  CloseFd();
  out_.clear();
  connecting_ = false;
  m_state = gloox::StateDisconnected;
}

void XmppSocket::getStatistics(long int& total_in, long int& total_out) {
  total_in = total_in_;
  total_out = total_out_;
}

// A fresh unconnected socket for the same server and port.
gloox::ConnectionBase* XmppSocket::newInstance() const { return new XmppSocket(m_server, m_port); }

}  // namespace buzz
