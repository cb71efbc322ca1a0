#include "deskhost/server/repeated_records.h"

#include "deskhost/server/control_manager.h"

namespace cv::deskhost {

// In the order of Kind.
RepeatedRecords::RepeatedRecords()
    : limiter_({"probes", "failed attempts", "refused connections", "other requests", "delayed answers",
                "connections ended by their makers before they were looked at"},
               [](uint64_t peer) { return peer == kNoPeer ? std::string() : PeerText(peer); }) {}

}  // namespace cv::deskhost
