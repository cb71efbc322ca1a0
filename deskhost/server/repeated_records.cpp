#include "deskhost/server/repeated_records.h"

#include "deskhost/server/control_manager.h"

namespace cv::deskhost {

// In the order of Kind.
RepeatedRecords::RepeatedRecords()
    : limiter_({"probes", "failed attempts", "refused connections", "other requests", "delayed answers"}, PeerText) {}

}  // namespace cv::deskhost
