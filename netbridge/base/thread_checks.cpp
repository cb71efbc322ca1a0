#include "netbridge/base/thread_checks.h"

#include <cstdio>
#include <cstdlib>

namespace talk_base {

void ThreadCheckFailed(const char* thread, const char* function, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s runs off its thread (%s)\n", file, line, function, thread);
  std::fflush(stderr);
  std::abort();
}

}  // namespace talk_base
