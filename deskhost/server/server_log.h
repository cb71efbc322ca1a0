#pragma once
// deskhost's own log: one process-wide LoggerList (tag "monitor" once
// CMonitor::Init has run) and the record prefix "(function) (thread id) "
// that every record of the core carries.
#include <string>

#include "common/logger.h"

namespace cv::deskhost {

// The process-wide list; empty (records dropped) until CMonitor::Init.
LoggerList& ServerLog();
// Thread id as the records show it.
int LogThreadId();
// Text from outside (a viewer's name) as it may appear in one record:
// control characters would let the sender forge records of its own, and
// bytes that are not UTF-8 would make the log unreadable as text. Each such
// byte becomes '?'.
std::string PrintableText(const char* text);

// A control-port connection's records wait until its outcome says whether
// they are written (a flood of one kind is summarised instead, so that it
// cannot rotate the evidence out of the log). Between HoldRecords and
// ReleaseRecords or DropRecords this thread's records are kept, not written.
void HoldRecords();
// Writes the kept records and ends the holding.
void ReleaseRecords();
// Forgets them and ends the holding.
void DropRecords();

// From DeferRecords until EndDeferring this thread's records are handed to a
// writer thread, so that a log that is slow to take them (a flood's other
// threads writing, a busy disk) never holds this thread up: the accept loop
// serves every waiting connection. At most kMaxDeferred records of all
// deferring threads wait, those being written among them; past that they
// are counted, and the count is written once there is room.
inline constexpr size_t kMaxDeferred = 1024;
void DeferRecords();
// Waits until every record deferred so far (this thread's and any other's)
// is written, then ends this thread's deferring.
void EndDeferring();

}  // namespace cv::deskhost

// With the function's name given: "(MediaManager::Run) (1234) ...".
#define DH_LOGF(function, level, fmt, ...)                                            \
  ::cv::LogPrint(&::cv::deskhost::ServerLog(), (level), "(%s) (%d) " fmt, (function), \
                 ::cv::deskhost::LogThreadId() __VA_OPT__(, ) __VA_ARGS__)

// For free functions: "(MonitorThread) (1234) ...".
#define DH_LOG(level, fmt, ...) DH_LOGF(__func__, level, fmt __VA_OPT__(, ) __VA_ARGS__)

// For members of a class that names itself with `static constexpr const char*
// kLogClass`: "(ControlManager::ORLODoAuth) (1234) ...".
#define DH_LOGC(level, fmt, ...)                                                                   \
  ::cv::LogPrint(&::cv::deskhost::ServerLog(), (level), "(%s::%s) (%d) " fmt, kLogClass, __func__, \
                 ::cv::deskhost::LogThreadId() __VA_OPT__(, ) __VA_ARGS__)
