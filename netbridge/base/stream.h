#pragma once
// A byte stream whose operations never block: they answer SR_BLOCK and the
// stream raises SignalEvent (stream, events, error) when it can go on.
#include <cstddef>

#include "netbridge/base/sigslot.h"

namespace talk_base {

enum StreamState { SS_CLOSED, SS_OPENING, SS_OPEN };
enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  virtual ~StreamInterface() = default;
  virtual StreamState GetState() const = 0;
  // `read`/`written` and `error` may be nullptr.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  // No event is raised after Close.
  virtual void Close() = 0;

  sigslot::signal3<StreamInterface*, int, int> SignalEvent;
};

}  // namespace talk_base
