// A log client for the log server's tests: a separate process that logs like
// the companion programs do.
//   log_server_client <tag> <records> <log path> [level]
// Exits 0 when it reached the server, 3 when it did not, 1 on bad arguments.
#include <cstdlib>

#include "common/logger.h"

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const char* tag = argv[1];
  const int records = std::atoi(argv[2]);
  const int level = argc > 4 ? std::atoi(argv[4]) : cv::LOG_INFO;
  cv::LoggerList list;
  list.SetTag(tag);
  if (list.AddServerLogger(argv[3]) != 0) return 3;
  for (int i = 0; i < records; ++i) cv::LogPrint(&list, level, "(%s) record %d of %d", "main", i, records);
  return 0;
}
