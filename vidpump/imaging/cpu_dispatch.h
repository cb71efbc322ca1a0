#pragma once
// Processor probe and dispatch of the image primitives. Every public primitive
// has six implementations, one per CpuVariant, with bit-identical results; its
// public entry jumps through the CpuDispatchTable to the current variant's.
// Before InitCpuDispatch has run every primitive runs the generic one.
#include <array>
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

enum CpuVariant : int32_t {
  kCpuGeneric = 0,
  kCpuSse2 = 1,
  kCpuSse3 = 2,
  kCpuSsse3 = 3,
  kCpuSse41 = 4,
  kCpuAvx = 5,
};
inline constexpr int kCpuVariantCount = 6;

// CpuFeatureWord bits (from CPUID leaf 1; bits 12 to 63 are always 0).
inline constexpr uint64_t kCpuFeatureMmx = 1u << 0;
inline constexpr uint64_t kCpuFeatureSse = 1u << 1;
inline constexpr uint64_t kCpuFeatureSse2 = 1u << 2;
inline constexpr uint64_t kCpuFeatureSse3 = 1u << 3;
inline constexpr uint64_t kCpuFeatureSsse3 = 1u << 4;
inline constexpr uint64_t kCpuFeatureMovbe = 1u << 5;
inline constexpr uint64_t kCpuFeatureSse41 = 1u << 6;
inline constexpr uint64_t kCpuFeatureSse42 = 1u << 7;
inline constexpr uint64_t kCpuFeatureAvx = 1u << 8;
inline constexpr uint64_t kCpuFeatureAvxState = 1u << 9;  // the OS saves the AVX registers
inline constexpr uint64_t kCpuFeatureAes = 1u << 10;
inline constexpr uint64_t kCpuFeaturePclmulqdq = 1u << 11;

// The code DisableAvxVariant and IsAvxVariantAllowed take for variant 5.
inline constexpr int32_t kAvxProcessorCode = 70;

struct CpuidRegisters {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

// Signatures of the dispatched primitives (see color_convert.h and resize.h).
using ConvertToYuv420Fn = ImageStatus (*)(const uint8_t* src, int32_t srcStep,
                                          uint8_t* const planes[3], const int32_t steps[3],
                                          ImageSize size);
using ConvertRgb565ToBgr24Fn = ImageStatus (*)(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, ImageSize size);
using ResizeFn = ImageStatus (*)(const uint8_t* src, ImageSize srcSize, int32_t srcStep,
                                 ImageRect srcRoi, uint8_t* dst, int32_t dstStep, ImageRect dstRoi,
                                 double xFactor, double yFactor, double xShift, double yShift,
                                 int32_t interpolation, uint8_t* buffer);
using GetResizeBufferSizeFn = ImageStatus (*)(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                              int32_t interpolation, int32_t* size);

// One row of the table: entry k is the implementation for CpuVariant k.
template <class Fn>
using VariantRow = std::array<Fn, kCpuVariantCount>;

// Seven rows in this order.
struct CpuDispatchTable {
  VariantRow<ConvertToYuv420Fn> convertBgr24ToYuv420;
  VariantRow<ConvertRgb565ToBgr24Fn> convertRgb565ToBgr24;
  VariantRow<ConvertToYuv420Fn> convertRgb565ToYuv420;
  VariantRow<ConvertToYuv420Fn> convertBgra32ToYuv420;
  VariantRow<ResizeFn> resize8uAC4;
  VariantRow<ResizeFn> resize8uC3;
  VariantRow<GetResizeBufferSizeFn> getResizeBufferSize;
};

// The process's table (constant data).
const CpuDispatchTable& GetCpuDispatchTable();

// The current CpuVariant (0 until InitCpuDispatch or SetCpuVariantByCode sets it).
int32_t CurrentCpuVariant();

// Probes the processor and sets the variant: 0, or 20 when the processor has no
// CPUID or is not "GenuineIntel" (the variant is set all the same).
ImageStatus InitCpuDispatch();

// The CpuFeatureWord (cached for the process) and, when regs is not null, the
// registers of CPUID leaf 1: 0; 36 without CPUID (nothing written); -8 when
// features is null.
ImageStatus QueryCpuFeatures(uint64_t* features, CpuidRegisters* regs);

// Sets the variant from a processor-type code; 21 for an unknown code (nothing changed).
ImageStatus SetCpuVariantByCode(int32_t code);

// Code 70 keeps the probe from choosing variant 5 for the rest of the process.
ImageStatus DisableAvxVariant(int32_t code);

// 36 when code is 70 and variant 5 has not been disabled (nonzero: may be chosen), else 0.
ImageStatus IsAvxVariantAllowed(int32_t code);

// 1 when bit 21 (ID) of the flags register can be toggled, else 0.
int32_t HasCpuid();

// 1 when CPUID leaf 0 names the vendor "GenuineIntel", else 0.
int32_t IsGenuineIntel();

}  // namespace cv::imaging
