#include "netbridge/session/cvr/data_channel.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "netbridge/base/logging.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "netbridge/session/cvr/base_session.h"

namespace cricket {

using talk_base::StreamInterface;

// --- StreamSenderReceiver ---

void StreamSenderReceiver::Event::Set() {
  talk_base::MutexLock lock(lock_);
  if (!closed_) set_ = true;
}

void StreamSenderReceiver::Event::Close() {
  talk_base::MutexLock lock(lock_);
  set_ = true;
  closed_ = true;
}

StreamSenderReceiver::StreamSenderReceiver(CVR_DataChannel* channel, talk_base::Thread* notice_thread)
    : channel_(channel), notice_thread_(notice_thread), read_buffer_(new char[kReadBufferSize]) {
  ++instances_;
  Start();
  // The pump waits for the processor whenever other threads are ready.
  // (Nice 19 rather than SCHED_IDLE, which a busy machine could starve.)
  Post(this, MSG_IDLE_PRIORITY);
}

StreamSenderReceiver::~StreamSenderReceiver() {
  // The thread ends first, so nothing runs on a half-destroyed pump.
  Thread::Stop();
  Clear(this);
  --instances_;
}

void StreamSenderReceiver::Attach(bool attached, StreamInterface* stream) {
  attached_ = attached;
  if (stream) {
    stream_ = stream;
    stream->SignalEvent.connect(this, &StreamSenderReceiver::OnStreamEvent);
  }
  if (attached) Post(this, MSG_WRITE);
}

void StreamSenderReceiver::Stop() {
  attached_ = false;
  event_.Close();
  Clear(this);
}

void StreamSenderReceiver::CloseStream() {
  {
    talk_base::CritScope lock(&closed_lock_);
    if (closed_ || !stream_) return;
    closed_ = true;
  }
  stream_->Close();
}

void StreamSenderReceiver::ForgetStream() {
  talk_base::CritScope lock(&closed_lock_);
  stream_ = nullptr;
}

bool StreamSenderReceiver::closed() {
  talk_base::CritScope lock(&closed_lock_);
  return closed_;
}

void StreamSenderReceiver::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_IDLE_PRIORITY) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    return;
  }
  Write();
}

void StreamSenderReceiver::Write() {
  if (!attached_ || !stream_) return;
  if (!current_) {
    offset_ = 0;
    remaining_ = channel_->PopSendData(&current_);
    if (remaining_ <= 0) {
      current_.reset();
      remaining_ = 0;
      return;
    }
  }
  size_t written = 0;
  int error = 0;
  switch (stream_->Write(current_.get() + offset_, static_cast<size_t>(remaining_), &written, &error)) {
    case talk_base::SR_SUCCESS:
      if (static_cast<int>(written) < remaining_) {
        offset_ += static_cast<int>(written);
        remaining_ -= static_cast<int>(written);
      } else {
        current_.reset();
        remaining_ = 0;
        offset_ = 0;
      }
      // One write per message: other messages of this thread run between.
      Post(this, MSG_WRITE);
      return;
    case talk_base::SR_BLOCK:
      return;  // a write event resumes
    default:
      // The buffer stays; nothing more is written until another message.
      LOG(LS_WARNING) << "Data channel " << channel_->content_name() << ": stream write failed (" << error << ")";
      return;
  }
}

void StreamSenderReceiver::Read(StreamInterface* stream) {
  if (!push_mode_) {
    event_.Set();
    return;
  }
  size_t read = 0;
  if (stream->Read(read_buffer_.get(), kReadBufferSize, &read, nullptr) == talk_base::SR_SUCCESS && read > 0)
    channel_->OnData(read_buffer_.get(), read);
}

void StreamSenderReceiver::OnStreamEvent(StreamInterface* stream, int events, int) {
  if (events & talk_base::SE_OPEN) {
    Post(this, MSG_WRITE);
    Read(stream);
  } else if (events == talk_base::SE_WRITE) {
    Post(this, MSG_WRITE);
  } else if (events == talk_base::SE_CLOSE) {
    event_.Close();
    {
      talk_base::CritScope lock(&closed_lock_);
      closed_ = true;
    }
    stream->Close();
    if (notice_thread_)
      notice_thread_->Post(channel_, CVR_DataChannel::MSG_PUMP_CLOSED,
                           new talk_base::TypedMessageData<StreamSenderReceiver*>(this));
  } else if (events & talk_base::SE_READ) {
    Read(stream);
  }
}

// --- CVR_DataChannel ---

CVR_DataChannel::CVR_DataChannel(const std::string& content_name, talk_base::Thread* worker_thread)
    : content_name_(content_name), worker_(worker_thread) {}

CVR_DataChannel::~CVR_DataChannel() {
  std::set<StreamSenderReceiver*> pumps;
  {
    talk_base::CritScope lock(&lock_);
    pumps.swap(pumps_);
    current_pump_ = nullptr;
    queue_.clear();
  }
  for (StreamSenderReceiver* pump : pumps) {
    pump->Stop();
    // Close its stream on the pump's own thread, where its events run; a
    // stream already closed is left alone.
    InvokeOn(pump, [pump] { pump->CloseStream(); });
    delete pump;
  }
}

void CVR_DataChannel::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_PUMP_CLOSED || !msg->pdata) return;
  auto* data = static_cast<talk_base::TypedMessageData<StreamSenderReceiver*>*>(msg->pdata);
  StreamSenderReceiver* pump = data->data();
  delete data;
  msg->pdata = nullptr;
  std::fputs(" -- StreamSenderReceiver deleted.\n", stdout);
  std::fflush(stdout);
  {
    talk_base::CritScope lock(&lock_);
    // A pump deleted here is forgotten, also while it is still the current
    // one (the peer closed before the disconnect): nothing may post to it.
    if (!pumps_.erase(pump)) return;
    if (current_pump_ == pump) current_pump_ = nullptr;
  }
  pump->Stop();
  delete pump;
}

void CVR_DataChannel::Connect(BaseSession* session, talk_base::Thread* thread, const std::string& content_name) {
  StreamSenderReceiver* pump = nullptr;
  {
    talk_base::CritScope lock(&lock_);
    // Bytes queued before the connect are dropped.
    queue_.clear();
    pump = new StreamSenderReceiver(this, thread);
    current_pump_ = pump;
    pumps_.insert(pump);
    if (callback_.load()) pump->set_push_mode(true);
  }
  // The pseudo-TCP connect hands work to the worker and waits: not under
  // the lock, which the worker takes in Disconnect. The pump stays valid:
  // only this thread deletes pumps.
  auto* tcp =
      new PseudoTcpChannel(pump, worker_, [session](const std::string& name) { return session->CreateChannel(name); });
  // The pump takes the stream's events before any can come.
  pump->Attach(false, tcp->GetStream());
  if (tcp->Connect(content_name)) {
    pump->Attach(true, nullptr);
  } else {
    LOG(LS_WARNING) << "Data channel " << content_name << ": no transport channel";
    pump->Stop();
    InvokeOn(pump, [pump] { pump->ForgetStream(); });
    delete tcp;
  }
}

void CVR_DataChannel::Disconnect() {
  talk_base::CritScope lock(&lock_);
  current_pump_ = nullptr;
}

bool CVR_DataChannel::Send(std::unique_ptr<char[]> data, size_t len) {
  talk_base::CritScope lock(&lock_);
  queue_.push_back(std::make_unique<ControlData>(static_cast<int>(len), std::move(data)));
  if (current_pump_) current_pump_->Post(current_pump_, 0);
  return true;
}

int CVR_DataChannel::PopSendData(std::unique_ptr<char[]>* data) {
  talk_base::CritScope lock(&lock_);
  if (queue_.empty()) return 0;
  std::unique_ptr<ControlData> record = std::move(queue_.front());
  queue_.pop_front();
  data->swap(record->data);
  return record->length;
}

void CVR_DataChannel::OnData(const char* data, size_t len) {
  if (CallBack* callback = callback_.load()) callback->Invoke(data, len);
}

void CVR_DataChannel::SetCallback(CallBack* callback) {
  if (callback_.load() != callback) callback_ = callback;
}

}  // namespace cricket
