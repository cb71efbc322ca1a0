/*
 * Runs one XMPP login on the calling thread. Start stores the credentials and Login checks the
 * account as a JID, builds the XMPP settings, wraps the current thread as the message loop,
 * creates the call client with its media engine, logs in through an XmppPump and runs the loop
 * until Stop quits it. main_lock_ guards the call client, console and loop pointer, which the
 * Proxy's threads reach through SendControlData, SendVideoFrame, SendAudioPacket and Hangup.
 * Hang-ups and heartbeats are messages posted to a CmdConsole on that loop; each heartbeat posts
 * the next while heartbeat_ is 1, which the client's logged-in and logged-out signals set and
 * clear.
 */
#include "netbridge/bridge/deskshare.h"

#include <gloox/client.h>
#include <gloox/jid.h>
#include <string.h>

#include <algorithm>
#include <cstdio>

#include "netbridge/base/logging.h"
#include "netbridge/bridge/call_client.h"
#include "netbridge/bridge/netbridge_settings.h"
#include "netbridge/bridge/proxy.h"
#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/session/cvr/data_channel.h"
#include "netbridge/xmpp/tasks.h"
#include "netbridge/xmpp/xmpp_pump.h"
#include "netbridge/xmpp/xmpp_socket.h"

namespace cv::netbridge {

namespace {
constexpr const char* kResource = "cvr";
}  // namespace

// Each data channel the engine creates for a content name runs on `worker`; only channel index 0,
// when it exists, gets the control-data callback, while the state callback goes to the engine
// itself.
std::unique_ptr<cricket::CVR_MediaEngine> CreateMediaEngine(talk_base::Thread* worker, cricket::CallBack* control_data,
                                                            cricket::CallBack* channel_state) {
  auto engine = std::make_unique<cricket::CVR_MediaEngine>(true, [worker](const std::string& content_name) {
    return std::make_unique<cricket::CVR_DataChannel>(content_name, worker);
  });
  engine->SetStateCallback(channel_state);
  if (cricket::ControlMediaChannel* control = engine->GetDataChannelByIndex(0)) control->SetCallback(control_data);
  return engine;
}

// Runs on the session loop: a hang-up reaches the call client only if one still exists, and a
// heartbeat sends one presence that posts the following one itself. The payload is deleted
// whichever id the message carries.
void CmdConsole::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_HANGUP) {
    if (CVR_CallClient* client = share_->call_client()) client->HangUp();
  } else if (msg->message_id == MSG_HEARTBEAT) {
    share_->SendHeartbeat();
  }
  delete msg->pdata;
}

CVR_DeskShare::CVR_DeskShare() = default;

// The stored password is zeroed before the string's memory is released.
CVR_DeskShare::~CVR_DeskShare() { ::explicit_bzero(password_.data(), password_.size()); }

// Login blocks this thread until the session ends, so Start returns only then.
bool CVR_DeskShare::Start(const char* account, const char* password, const char* host_name) {
  account_ = account;
  password_ = password;
  host_name_ = host_name;
  return Login();
}

namespace {

// The XMPP login for the account: the server and CA come from the settings
// for its domain.
buzz::XmppClientSettings XmppSettingsFor(const gloox::JID& jid, const std::string& password,
                                         const NetbridgeSettings& settings) {
  buzz::XmppClientSettings xcs;
  xcs.user = jid.username();
  xcs.password = password;
  xcs.resource = kResource;
  xcs.host = jid.server();
  xcs.server_host = settings.xmpp_host;
  xcs.server_port = settings.xmpp_port;
  xcs.ca_file = settings.ca_file;
  return xcs;
}

}  // namespace

CVR_CallClient* CVR_DeskShare::CreateCallClient(buzz::XmppPump* pump, const NetbridgeSettings& settings) {
  // Made whole before the Proxy's threads can reach it.
  auto client = std::make_unique<CVR_CallClient>(pump, host_name_);
  // Logging in starts the heartbeat state and logging out stops it.
  client->SignalLoggedIn.connect(this, &CVR_DeskShare::OnHeartbeatStart);
  client->SignalLoggedOut.connect(this, &CVR_DeskShare::OnHeartbeatStop);
  client->SetSink(sink_);
  client->SetLocalAddresses(settings.ice_addresses);
  // The engine's data channels run on the client's worker thread and report to the callbacks given
  // to SetMediaCallbacks.
  client->SetMediaEngine(CreateMediaEngine(client->worker_thread(), control_data_callback_, channel_state_callback_));
  // Only the finished client is published under the lock, so the Proxy's threads see either
  // nullptr or a fully set-up client.
  talk_base::MutexLock lock(main_lock_);
  call_client_ = std::move(client);
  return call_client_.get();
}

CVR_CallClient* CVR_DeskShare::call_client() {
  talk_base::MutexLock lock(main_lock_);
  return call_client_.get();
}

void CVR_DeskShare::DestroyCallClient() {
  // Logged out as a STOP asks; what closes now is no news for deskhost.
  // The call client, with its calls, sessions and channels, goes before the
  // XMPP client it uses; the Proxy's threads no longer reach it.
  std::unique_ptr<CVR_CallClient> client;
  {
    // Clearing main_thread_ and console_ together with the client makes Stop and Hangup return
    // without posting to a loop that is ending.
    talk_base::MutexLock lock(main_lock_);
    main_thread_ = nullptr;
    console_ = nullptr;
    client = std::move(call_client_);
  }
  client->SetSink(nullptr);
  client.reset();
}

bool CVR_DeskShare::Login() {
  gloox::JID jid;
  // A failed parse or a JID with no user part, such as a bare domain, returns false before any
  // thread or client exists.
  if (!jid.setJID(account_) || jid.username().empty()) {
    std::printf("Invalid JID. JIDs should be in the form user@domain\n");
    std::fflush(stdout);
    return false;
  }
  jid_ = jid.bare();
  talk_base::LogMessage::LogToDebug(talk_base::LS_VERBOSE);
  // The JID's domain serves as the XMPP host when the settings hold none.
  const NetbridgeSettings settings = ReadNetbridgeSettings(jid.server());
  buzz::XmppClientSettings xcs = XmppSettingsFor(jid, password_, settings);
  std::printf("Logging in as %s\n", jid.full().c_str());
  std::fflush(stdout);
  LOG(LS_INFO) << "logging in as " << jid.bare() << " at " << xcs.server_host << ":" << xcs.server_port;

  // This thread becomes the signalling thread; the Proxy's threads post
  // hang-ups to it through the console.
  talk_base::Thread main_thread;
  // Wrapping lets Run, Post and Thread::Current work on this thread; it is unwrapped before this
  // frame's Thread object goes away.
  main_thread.WrapCurrent();
  CmdConsole console(this);
  {
    // Both pointers refer to locals of this frame; they are published so other threads can post to
    // the loop, and DestroyCallClient clears them before the frame ends.
    talk_base::MutexLock lock(main_lock_);
    main_thread_ = &main_thread;
    console_ = &console;
  }
  auto pump = std::make_unique<buzz::XmppPump>();
  // pump_ is the view SendHeartbeat uses; it is cleared before the pump is freed.
  pump_ = pump.get();
  CVR_CallClient* client = CreateCallClient(pump.get(), settings);

  // Log in (the pump owns the socket); the password's copy is wiped at once.
  auto* socket = new buzz::XmppSocket(xcs.server_host, xcs.server_port);
  // A closing socket reports its error to the sink as a broken network.
  socket->SignalCloseEvent.connect(this, &CVR_DeskShare::OnXmppSocketClose);
  pump->DoLogin(xcs, socket, [client](gloox::Client& xmpp) { client->PrepareClient(xmpp); });
  ::explicit_bzero(xcs.password.data(), xcs.password.size());

  // Run the session until a STOP or the server ends it.
  main_thread.PostDelayed(kHeartbeatMs, &console, CmdConsole::MSG_HEARTBEAT);
  // When the login has already closed the pump, the loop is skipped and teardown follows at once.
  if (pump->state() != buzz::STATE_CLOSED) main_thread.Run();

  // Teardown order: the call client goes first, then the pump's state signals are cut before its
  // logout, then the pump is freed, and pending console messages are cleared before the console
  // local leaves scope.
  DestroyCallClient();
  pump->SignalStateChange.disconnect_all();
  pump->Logout();
  pump_ = nullptr;
  pump.reset();
  main_thread.Clear(&console);
  main_thread.UnwrapCurrent();
  // True even when the login did not succeed; only an invalid JID gives false.
  return true;
}

// Callable from any thread; once main_thread_ is null, whether before the loop is published or
// after a first Stop, it does nothing. The logged-out signal and the hang-up post come before
// Quit.
void CVR_DeskShare::Stop() {
  talk_base::MutexLock lock(main_lock_);
  if (!main_thread_) return;
  if (call_client_) call_client_->SignalLoggedOut();
  if (call_client_ && console_) main_thread_->Post(console_, CmdConsole::MSG_HANGUP);
  main_thread_->Quit();
  main_thread_ = nullptr;
}

// The console is read under main_lock_, which is released before heartbeat_lock_ is taken, so this
// method never holds both.
void CVR_DeskShare::OnHeartbeatStart() {
  CmdConsole* console = nullptr;
  {
    talk_base::MutexLock lock(main_lock_);
    console = console_;
  }
  talk_base::CritScope lock(&heartbeat_lock_);
  if (heartbeat_ == 0) {
    std::printf("#### Heart Beat Message Loop Started\n");
    heartbeat_ = 1;
    // Raised on the session's own thread, from inside its loop.
    talk_base::Thread* main = talk_base::Thread::Current();
    // The next heartbeat is due kHeartbeatMs, 60000 ms, later.
    if (main && console) main->PostDelayed(kHeartbeatMs, console, CmdConsole::MSG_HEARTBEAT);
  } else {
    std::printf("####ERROR Heart Beat Already Started !!!!\n");
  }
  std::fflush(stdout);
}

void CVR_DeskShare::OnHeartbeatStop() {
  talk_base::CritScope lock(&heartbeat_lock_);
  if (heartbeat_ != 0) {
    std::printf("#### Heart Beat Message Loop Stopped\n");
    heartbeat_ = 0;
  } else {
    std::printf("####ERROR Heart Beat Already Stopped !!!!\n");
  }
  std::fflush(stdout);
}

// The chain of heartbeats ends the first time heartbeat_ is not 1 or the client, pump, loop or
// console is gone; then nothing is posted and the result is false.
bool CVR_DeskShare::SendHeartbeat() {
  {
    talk_base::CritScope lock(&heartbeat_lock_);
    if (heartbeat_ != 1) {
      std::printf("#####  Detected Heart Beat Stopped\n");
      std::fflush(stdout);
      return false;
    }
  }
  CVR_CallClient* client = nullptr;
  CmdConsole* console = nullptr;
  {
    talk_base::MutexLock lock(main_lock_);
    client = call_client_.get();
    console = console_;
  }
  talk_base::Thread* main = talk_base::Thread::Current();
  if (!client || !pump_ || !main || !console) return false;
  // PackageSenderTask: the client sends and owns the stanza.
  pump_->client()->send(buzz::HeartbeatPresence(host_name_));
  main->PostDelayed(kHeartbeatMs, console, CmdConsole::MSG_HEARTBEAT);
  std::printf("#####  one heart beat pckage generated, resend in 60 seconds ( m_pclient=%p m_pmain_thread=%p JID=%s)\n",
              static_cast<void*>(client), static_cast<void*>(main), jid_.c_str());
  std::fflush(stdout);
  return true;
}

namespace {

// A heap copy the call client takes over; an empty vector gives a zero-length array.
std::unique_ptr<char[]> CopyOut(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.get());
  return buffer;
}

}  // namespace

// The lock is held across the send so DestroyCallClient cannot take the client away mid-call.
bool CVR_DeskShare::SendControlData(std::vector<uint8_t> data) {
  talk_base::MutexLock lock(main_lock_);
  if (!call_client_) return false;
  return call_client_->SendData(kDataControl, CopyOut(data), data.size());
}

ProxyPeer::VideoResult CVR_DeskShare::SendVideoFrame(std::vector<uint8_t> frame) {
  talk_base::MutexLock lock(main_lock_);
  if (!call_client_) return VideoResult::kNoCallClient;
  // Frames are dropped rather than queued until media is ready; the video relay stops on
  // kNoCallClient but not on kDropped.
  if (!call_client_->media_ready()) return VideoResult::kDropped;
  call_client_->SendData(kDataRVideo, CopyOut(frame), frame.size());
  return VideoResult::kSent;
}

void CVR_DeskShare::SendAudioPacket(const uint8_t* data, size_t length) {
  talk_base::MutexLock lock(main_lock_);
  if (!call_client_) return;
  // The handle keeps the channel from going away during this one send.
  if (cricket::SoundChannelHandle channel = call_client_->GetSoundChannel())
    channel->SendRtp(data, static_cast<int>(length), true);
}

void CVR_DeskShare::Hangup() {
  talk_base::MutexLock lock(main_lock_);
  // The hang-up only ever runs on the session loop; after Stop or DestroyCallClient has cleared
  // the loop, nothing is posted.
  if (call_client_ && main_thread_ && console_) main_thread_->Post(console_, CmdConsole::MSG_HANGUP);
}

void CVR_DeskShare::OnXmppSocketClose(int error) {
  // The socket's error code goes to the sink unchanged; without a sink the close is ignored.
  if (sink_) sink_->OnNetworkBroken(error);
}

}  // namespace cv::netbridge
