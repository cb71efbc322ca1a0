// x87 and SSE control words, and the run-time library encoding of the x87 word.
#include "vidpump/imaging/fp_control.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// This is left undefined on other targets, where #if reads it as 0 and the fallbacks returning 0
// are built.
#define CV_IMAGING_X86 1
#endif

namespace cv::imaging {
namespace {

// MXCSR rounding control occupies bits 13-14.
constexpr uint32_t kMxcsrRounding = 0x6000;

// x87 exception bits (control-word masks and status-word flags share positions).
struct FlagPair {
  uint32_t x87;
  uint32_t encoded;
};
// Both directions use this one table, so encoding and decoding stay mirror images. For example,
// x87 bits 0x05 become kFpEmInvalid|kFpEmZeroDivide.
constexpr FlagPair kExceptionFlags[] = {
    {0x01, kFpEmInvalid},  {0x02, kFpEmDenormal},  {0x04, kFpEmZeroDivide},
    {0x08, kFpEmOverflow}, {0x10, kFpEmUnderflow}, {0x20, kFpEmInexact},
};

uint32_t EncodeExceptions(uint32_t x87) {
  uint32_t out = 0;
  for (const FlagPair& f : kExceptionFlags) {
    if (x87 & f.x87) out |= f.encoded;
  }
  return out;
}

uint32_t DecodeExceptions(uint32_t encoded) {
  uint32_t out = 0;
  for (const FlagPair& f : kExceptionFlags) {
    if (encoded & f.encoded) out |= f.x87;
  }
  return out;
}

uint32_t EncodeControl(uint32_t cw) {
  uint32_t out = EncodeExceptions(cw & 0x3F);
  out |= ((cw >> 10) & 3) << 8;  // rounding: near, down, up, chop in the same order
  // The reserved precision value 1 falls to the default and encodes as 64 bits.
  switch ((cw >> 8) & 3) {       // precision: 0 = 24 bits, 2 = 53 bits, 3 = 64 bits
    case 0:
      out |= kFpPrecision24;
      break;
    case 2:
      out |= kFpPrecision53;
      break;
    default:
      out |= kFpPrecision64;
      break;
  }
  // Bit 12 of the control word is infinity control.
  if (cw & 0x1000) out |= kFpInfinityAffine;
  return out;
}

uint32_t DecodeControl(uint32_t encoded, uint32_t cw) {
  // 0x1F3F clears bits 0-5 and 8-12 (exception masks, precision, rounding and infinity control);
  // every other bit of the current word survives.
  cw &= ~0x1F3Fu;
  cw |= DecodeExceptions(encoded & kFpMaskExceptions);
  // Encoded rounding bits 8-9 move to control-word bits 10-11.
  cw |= ((encoded >> 8) & 3) << 10;
  switch (encoded & kFpMaskPrecision) {
    case kFpPrecision24:
      break;
    case kFpPrecision53:
      cw |= 2u << 8;
      break;
    // kFpPrecision64 is 0, and 0x30000 also lands here; both load precision 3.
    default:
      cw |= 3u << 8;
      break;
  }
  if (encoded & kFpInfinityAffine) cw |= 0x1000;
  return cw;
}

}  // namespace

#if CV_IMAGING_X86
uint32_t SseGetControl() { return _mm_getcsr(); }
void SseRestoreControl(uint32_t mxcsr) { _mm_setcsr(mxcsr); }

uint32_t FpuGetControlWord() {
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void FpuRestoreControlWord(uint32_t cw) {
  const uint16_t w = static_cast<uint16_t>(cw);
  __asm__ volatile("fldcw %0" : : "m"(w));
}

uint32_t FpuGetStatusWord() {
  uint16_t sw = 0;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

uint32_t FpuTakeStatusWord() {
  const uint32_t sw = FpuGetStatusWord();
  // Clears the exception flags only after the status word has been read, so the returned flags are
  // the ones that were set.
  __asm__ volatile("fnclex");
  return sw;
}
#else
uint32_t SseGetControl() { return 0; }
void SseRestoreControl(uint32_t) {}
uint32_t FpuGetControlWord() { return 0; }
void FpuRestoreControlWord(uint32_t) {}
uint32_t FpuGetStatusWord() { return 0; }
uint32_t FpuTakeStatusWord() { return 0; }
#endif

uint32_t SseResetControl() {
  const uint32_t old = SseGetControl();
  SseRestoreControl(0x1F80);
  return old;
}

uint32_t SseSetControlBits(uint32_t value, uint32_t mask) {
  const uint32_t old = SseGetControl();
  SseRestoreControl((old & ~mask) | (value & mask));
  return old;
}

uint32_t SseEnsureRounding(uint32_t value) {
  const uint32_t old = SseGetControl();
  // When the rounding bits already match, MXCSR is not written.
  if ((old & kMxcsrRounding) != (value & kMxcsrRounding)) {
    SseRestoreControl((old & ~kMxcsrRounding) | (value & kMxcsrRounding));
  }
  return old;
}

uint32_t FpuSetControlBits(uint32_t value, uint32_t mask) {
  const uint32_t old = FpuGetControlWord();
  FpuRestoreControlWord((old & ~mask) | (value & mask));
  return old;
}

void FpuEnsureControlBits(uint32_t value, uint32_t mask) {
  const uint32_t old = FpuGetControlWord();
  if ((old & mask) != (value & mask)) FpuRestoreControlWord((old & ~mask) | (value & mask));
}

uint32_t FpuControl(uint32_t value, uint32_t mask) {
  const uint32_t cw = FpuGetControlWord();
  // The caller's masked flags override the current encoding. Decoding onto the current word keeps
  // the bits the encoding cannot express. Reading the word back makes the result what the
  // processor actually holds, e.g. kFpRoundChop with kFpMaskRounding sets control-word bits 10-11
  // to 3.
  const uint32_t wanted = (value & mask) | (EncodeControl(cw) & ~mask);
  FpuRestoreControlWord(DecodeControl(wanted, cw));
  return EncodeControl(FpuGetControlWord());
}

// The low six status-word bits are the exception flags, at the same positions as the control-word
// masks.
uint32_t FpuStatus() { return EncodeExceptions(FpuGetStatusWord() & 0x3F); }

uint32_t FpuClearStatus() { return EncodeExceptions(FpuTakeStatusWord() & 0x3F); }

int32_t IsNanDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t exponent = (bits >> 52) & 0x7FF;
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  // Infinity has an all-ones exponent with a zero mantissa, so it gives 0 here.
  return (exponent == 0x7FF && mantissa != 0) ? 1 : 0;
}

int32_t IsFiniteDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Both infinities and NaNs give 0.
  return ((bits >> 52) & 0x7FF) != 0x7FF ? 1 : 0;
}

}  // namespace cv::imaging
