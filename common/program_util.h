#pragma once
// Small helpers that every companion program's start-up needs alike.
#include <signal.h>

namespace cv {

// A whole decimal number in [min, max]; false for anything else (empty text,
// trailing characters, overflow).
bool ParseInt(const char* text, long min, long max, long* out);

// The signals that end a program: SIGTERM is deskhost's "end with code 2";
// an interrupt or hang-up at a terminal ends it the same orderly way.
sigset_t TerminationSignals();

}  // namespace cv
