// A named event is one page of shared memory, a file mapped by every process
// that opens it, kept in the per-user runtime directory (0700, so no other user
// can see or plant one, and a test with its own XDG_RUNTIME_DIR has its own
// events). The state is one word: 1 signalled, 0 not. Waiters sleep on that
// word with a futex; a waiter takes the signal by switching it from 1 to 0,
// so one Set releases one waiter and further Sets before that change nothing.
// No lock is shared between processes: a process killed in the middle of a
// Wait or Set leaves nothing behind that could block the others (which a
// process-shared condition variable does not promise).
#include "platform/named_event.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/linux/runtime_file.h"
#include "platform/unique_fd.h"

namespace cv::platform {
namespace {

constexpr size_t kEventFileSize = 4096;

struct SharedState {
  uint32_t signalled;  // only touched through std::atomic_ref
};

Result<std::string> EventPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return Result<std::string>::Error(EINVAL);
  return detail::RuntimeFilePath(name + ".event");
}

long Futex(uint32_t* word, int op, uint32_t val, const timespec* timeout) {
  return syscall(SYS_futex, word, op, val, timeout, nullptr, 0);
}

}  // namespace

struct NamedEvent::Impl {
  SharedState* state = nullptr;
  ~Impl() {
    if (state) munmap(state, kEventFileSize);
  }
  std::atomic_ref<uint32_t> word() { return std::atomic_ref<uint32_t>(state->signalled); }

  // Maps the event file; `create` makes it when missing.
  static Result<std::unique_ptr<Impl>> Map(const std::string& name, bool create) {
    using R = Result<std::unique_ptr<Impl>>;
    auto path = EventPath(name);
    if (!path) return R::Error(path.error());
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    UniqueFd fd(open(path->c_str(), flags, 0600));
    if (!fd.valid()) return R::Error(errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return R::Error(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return R::Error(EPERM);
    // Size 0: just created (here or by a creator that has not sized it yet).
    // Growing a file to the size it already has changes nothing.
    if (st.st_size == 0 && ftruncate(fd.get(), kEventFileSize) != 0) return R::Error(errno);
    if (st.st_size != 0 && st.st_size != static_cast<off_t>(kEventFileSize)) return R::Error(EINVAL);
    void* p = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return R::Error(errno);
    auto impl = std::make_unique<Impl>();
    impl->state = static_cast<SharedState*>(p);
    return impl;
  }
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

Result<NamedEvent> NamedEvent::Create(const std::string& name) {
  auto impl = Impl::Map(name, true);
  if (!impl) return Result<NamedEvent>::Error(impl.error());
  // A signal left from an earlier session must not end the next one.
  (*impl)->word().store(0);
  return NamedEvent(std::move(*impl));
}

Result<NamedEvent> NamedEvent::Open(const std::string& name) {
  auto impl = Impl::Map(name, false);
  if (!impl) return Result<NamedEvent>::Error(impl.error());
  return NamedEvent(std::move(*impl));
}

void NamedEvent::Unlink(const std::string& name) {
  auto path = EventPath(name);
  if (path) unlink(path->c_str());
}

Status NamedEvent::Set() {
  if (!impl_) return {EBADF};
  impl_->word().store(1);
  // Wake one sleeper even when the word was already 1: a woken waiter that
  // died before taking the signal must not leave the others asleep.
  if (Futex(&impl_->state->signalled, FUTEX_WAKE, 1, nullptr) < 0) return {errno};
  return {};
}

NamedEvent::WaitResult NamedEvent::Wait(int timeout_ms) {
  if (!impl_) return WaitResult::kError;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    uint32_t expected = 1;
    if (impl_->word().compare_exchange_strong(expected, 0)) return WaitResult::kSignalled;
    timespec rel{};
    if (timeout_ms >= 0) {
      uint64_t now = MonotonicMs();
      if (now >= deadline) return WaitResult::kTimeout;
      uint64_t left = deadline - now;
      rel.tv_sec = static_cast<time_t>(left / 1000);
      rel.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    }
    // Sleeps only while the word is still 0, so a Set in between is not missed.
    if (Futex(&impl_->state->signalled, FUTEX_WAIT, 0, timeout_ms >= 0 ? &rel : nullptr) != 0 && errno != EAGAIN &&
        errno != EINTR && errno != ETIMEDOUT)
      return WaitResult::kError;
  }
}

}  // namespace cv::platform
