#pragma once
// Floating-point control and status helpers of the image primitives' library:
// the SSE control register (MXCSR) and the x87 control and status words.
// Nothing in the primitives changes them; they are offered to callers.
#include <cstdint>

namespace cv::imaging {

// The run-time library encoding of FpuControl and FpuStatus: exception masks,
// rounding, precision and infinity control as separate flags.
inline constexpr uint32_t kFpEmInexact = 0x00001;
inline constexpr uint32_t kFpEmUnderflow = 0x00002;
inline constexpr uint32_t kFpEmOverflow = 0x00004;
inline constexpr uint32_t kFpEmZeroDivide = 0x00008;
inline constexpr uint32_t kFpEmInvalid = 0x00010;
inline constexpr uint32_t kFpEmDenormal = 0x80000;
inline constexpr uint32_t kFpMaskExceptions = 0x8001F;
inline constexpr uint32_t kFpRoundNear = 0x000;
inline constexpr uint32_t kFpRoundDown = 0x100;
inline constexpr uint32_t kFpRoundUp = 0x200;
inline constexpr uint32_t kFpRoundChop = 0x300;
inline constexpr uint32_t kFpMaskRounding = 0x300;
inline constexpr uint32_t kFpPrecision64 = 0x00000;
inline constexpr uint32_t kFpPrecision53 = 0x10000;
inline constexpr uint32_t kFpPrecision24 = 0x20000;
inline constexpr uint32_t kFpMaskPrecision = 0x30000;
inline constexpr uint32_t kFpInfinityAffine = 0x40000;
inline constexpr uint32_t kFpMaskInfinity = 0x40000;
// Status flags use the exception bits above.

// MXCSR := 0x1F80 (all exceptions masked, round to nearest); returns the old value.
uint32_t SseResetControl();
// MXCSR := (old AND NOT mask) OR (value AND mask); returns the old value.
uint32_t SseSetControlBits(uint32_t value, uint32_t mask);
uint32_t SseGetControl();
// Writes MXCSR's rounding bits 13-14 only when they differ from value's; returns the old MXCSR.
uint32_t SseEnsureRounding(uint32_t value);
void SseRestoreControl(uint32_t mxcsr);

// x87 control word := (old AND NOT mask) OR (value AND mask); returns the old value.
uint32_t FpuSetControlBits(uint32_t value, uint32_t mask);
uint32_t FpuGetControlWord();
uint32_t FpuGetStatusWord();
// The status word, then the exception flags are cleared.
uint32_t FpuTakeStatusWord();
// Writes the x87 control word only when its masked bits differ from value's.
void FpuEnsureControlBits(uint32_t value, uint32_t mask);
void FpuRestoreControlWord(uint32_t cw);

// The x87 control word in the run-time library encoding:
// new := (value AND mask) OR (current AND NOT mask), loaded and returned.
uint32_t FpuControl(uint32_t value, uint32_t mask);
// The x87 exception flags in the same encoding; FpuClearStatus clears them after reading.
uint32_t FpuStatus();
uint32_t FpuClearStatus();

// Bit-pattern tests: exponent all ones with a nonzero mantissa; exponent not all ones.
int32_t IsNanDouble(double value);
int32_t IsFiniteDouble(double value);

}  // namespace cv::imaging
