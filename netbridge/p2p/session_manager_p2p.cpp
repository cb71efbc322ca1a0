// The manager's libnice transports, in a file of its own: a program that
// hands the manager another transport does not link libnice's.
#include "netbridge/p2p/session_manager.h"

namespace cricket {

SessionManager::SessionManager(PortAllocator* allocator, talk_base::Thread* worker_thread)
    : SessionManager([this, allocator]() { return CreateP2PTransport(signaling_thread_, worker_thread_, allocator); },
                     worker_thread) {}

}  // namespace cricket
