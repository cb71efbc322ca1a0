#pragma once
// A callback object that a channel holds and calls: the data channel hands
// it the peer's bytes, the sound channel its state. The bytes go in as
// arguments rather than through fields of the shared object, so two threads
// calling one object never write the same memory.
#include <cstddef>
#include <cstdint>

namespace cricket {

class CallBack {
 public:
  virtual ~CallBack() = default;
  // `data` is valid only during the call.
  virtual void Invoke(const void* data, size_t length) = 0;
  virtual void Reset() { flag_ = 0; }

 protected:
  uint8_t flag_ = 0;
};

}  // namespace cricket
