// The dispatch table, the public entry stubs and the choice of variant.
#include "vidpump/imaging/cpu_dispatch.h"

#include <atomic>

#include "vidpump/imaging/color_convert.h"
#include "vidpump/imaging/color_convert_impl.h"
#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/resize_impl.h"
#include "vidpump/imaging/row_functions_avx2.h"

// Variant 1 is chosen on SSE2 alone and variant 5 on AVX alone, so no code of
// the library may assume more than the x86-64 baseline; and the results must
// not depend on the compiler's floating-point liberties.
#if defined(__SSE3__) || defined(__AVX__)
#error "the image primitives must be built for the SSE2 baseline (no -march=native)"
#endif
#if defined(__FAST_MATH__)
#error "the image primitives must be built without -ffast-math"
#endif

namespace cv::imaging {
namespace {

// Set once by InitCpuDispatch (again by a later call or SetCpuVariantByCode);
// atomic so that a stub on another thread never reads a torn value. Every
// variant gives the same results, so no ordering is needed.
std::atomic<int32_t> g_cpuVariant{kCpuGeneric};
std::atomic<bool> g_avxDisabled{false};

// Variant 0 runs the generic code; variants 1 to 5 the SSE2 code (every
// x86-64 processor has SSE2, and it gives the generic code's results).
template <class Fn>
constexpr VariantRow<Fn> GenericThenSimd(Fn generic, Fn simd) {
  return {generic, simd, simd, simd, simd, simd};
}

// A primitive that has only its generic code, in every column.
template <class Fn>
constexpr VariantRow<Fn> GenericOnly(Fn generic) {
  return GenericThenSimd(generic, generic);
}

// Variant 5's own entry in a row.
template <class Fn>
constexpr VariantRow<Fn> WithAvxEntry(VariantRow<Fn> row, Fn avx) {
  row[kCpuAvx] = avx;
  return row;
}

// The resizes of variant 5: the AVX2 linear kernels behind their own check
// (the feature word has no AVX2 bit), else those of variants 1 to 4.
template <int32_t kPixelSize>
ImageStatus ResizeAvx(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                      uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                      double yFactor, double xShift, double yShift, int32_t interpolation,
                      uint8_t* buffer) {
  const ResizeFn fn = CpuHasAvx2() ? ResizeWith<kAvx2RowFunctions, kPixelSize>
                                   : ResizeWith<kSimdRowFunctions, kPixelSize>;
  return fn(src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi, xFactor, yFactor, xShift, yShift,
            interpolation, buffer);
}

// Bgra32 to YCbCr 4:2:0, the conversion of every captured picture, has a
// kernel per variant (AVX2 behind its own check inside variant 5's).
#if defined(__x86_64__) || defined(__i386__)
constexpr VariantRow<ConvertToYuv420Fn> kBgra32ToYuv420Row = {
    generic::ConvertBgra32ToYuv420, sse2::ConvertBgra32ToYuv420,  sse2::ConvertBgra32ToYuv420,
    ssse3::ConvertBgra32ToYuv420,   sse41::ConvertBgra32ToYuv420, avx::ConvertBgra32ToYuv420,
};
#else
constexpr VariantRow<ConvertToYuv420Fn> kBgra32ToYuv420Row =
    GenericOnly<ConvertToYuv420Fn>(generic::ConvertBgra32ToYuv420);
#endif

constinit const CpuDispatchTable kCpuDispatchTable = {
    GenericOnly<ConvertToYuv420Fn>(generic::ConvertBgr24ToYuv420),
    GenericOnly<ConvertRgb565ToBgr24Fn>(generic::ConvertRgb565ToBgr24),
    GenericOnly<ConvertToYuv420Fn>(generic::ConvertRgb565ToYuv420),
    kBgra32ToYuv420Row,
    WithAvxEntry(GenericThenSimd<ResizeFn>(ResizeWith<kGenericRowFunctions, 4>,
                                           ResizeWith<kSimdRowFunctions, 4>),
                 ResizeAvx<4>),
    WithAvxEntry(GenericThenSimd<ResizeFn>(ResizeWith<kGenericRowFunctions, 3>,
                                           ResizeWith<kSimdRowFunctions, 3>),
                 ResizeAvx<3>),
    GenericOnly<GetResizeBufferSizeFn>(generic::GetResizeBufferSize),
};

inline int32_t Variant() { return g_cpuVariant.load(std::memory_order_relaxed); }

}  // namespace

const CpuDispatchTable& GetCpuDispatchTable() { return kCpuDispatchTable; }

int32_t CurrentCpuVariant() { return Variant(); }

ImageStatus InitCpuDispatchWith(const CpuProbe& probe) {
  uint64_t f = 0;
  CpuidRegisters scratch{};
  int32_t variant;
  // The first that applies: 1. no feature word, generic; 2. AVX with the
  // OS saving its registers, unless disabled; 3. SSE4.1; 4. SSSE3; 5. SSE3;
  // 6. SSE2; 7. none of them, generic.
  if (probe.QueryFeatures(&f, &scratch) != kStatusOk) {
    variant = kCpuGeneric;
  } else if ((f & kCpuFeatureAvx) && (f & kCpuFeatureAvxState) &&
             IsAvxVariantAllowed(kAvxProcessorCode) != 0) {
    variant = kCpuAvx;
  } else if (f & kCpuFeatureSse41) {
    variant = kCpuSse41;
  } else if (f & kCpuFeatureSsse3) {
    variant = kCpuSsse3;
  } else if (f & kCpuFeatureSse3) {
    variant = kCpuSse3;
  } else if (f & kCpuFeatureSse2) {
    variant = kCpuSse2;
  } else {
    variant = kCpuGeneric;
  }
  g_cpuVariant.store(variant, std::memory_order_relaxed);
  // 8. The vendor only decides the status, never the variant.
  return (probe.HasCpuid() && IsGenuineIntelFrom(probe)) ? kStatusOk : kStatusUnknownCpu;
}

ImageStatus InitCpuDispatch() { return InitCpuDispatchWith(HardwareCpuProbe()); }

ImageStatus QueryCpuFeatures(uint64_t* features, CpuidRegisters* regs) {
  return HardwareCpuProbe().QueryFeatures(features, regs);
}

ImageStatus SetCpuVariantByCode(int32_t code) {
  int32_t variant;
  switch (code) {
    case -1:
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 16:
    case 64:
    case 96:
      variant = kCpuGeneric;
      break;
    case 6:
    case 7:
    case 9:
    case 17:
    case 65:
      variant = kCpuSse2;
      break;
    case 8:
    case 10:
    case 11:
    case 32:
    case 66:
      variant = kCpuSse3;
      break;
    case 33:
    case 34:
    case 36:
    case 67:
      variant = kCpuSsse3;
      break;
    case 35:
    case 37:
    case 38:
    case 68:
    case 69:
      variant = kCpuSse41;
      break;
    case 70:
      variant = kCpuAvx;
      break;
    default:
      return kStatusUnknownCpuCode;
  }
  g_cpuVariant.store(variant, std::memory_order_relaxed);
  return kStatusOk;
}

ImageStatus DisableAvxVariant(int32_t code) {
  if (code == kAvxProcessorCode) g_avxDisabled.store(true, std::memory_order_relaxed);
  return kStatusOk;
}

ImageStatus IsAvxVariantAllowed(int32_t code) {
  return (code == kAvxProcessorCode && !g_avxDisabled.load(std::memory_order_relaxed))
             ? kStatusNoCpuid
             : kStatusOk;
}

int32_t HasCpuid() { return HardwareCpuProbe().HasCpuid(); }

int32_t IsGenuineIntel() { return IsGenuineIntelFrom(HardwareCpuProbe()); }

// Dispatch stubs: the current variant's entry with the caller's arguments.

ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size) {
  return kCpuDispatchTable.convertBgr24ToYuv420[Variant()](src, srcStep, planes, steps, size);
}

ImageStatus ConvertRgb565ToBgr24(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, ImageSize size) {
  return kCpuDispatchTable.convertRgb565ToBgr24[Variant()](src, srcStep, dst, dstStep, size);
}

ImageStatus ConvertRgb565ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return kCpuDispatchTable.convertRgb565ToYuv420[Variant()](src, srcStep, planes, steps, size);
}

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return kCpuDispatchTable.convertBgra32ToYuv420[Variant()](src, srcStep, planes, steps, size);
}

ImageStatus Resize8uAC4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                        uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                        double yFactor, double xShift, double yShift, int32_t interpolation,
                        uint8_t* buffer) {
  return kCpuDispatchTable.resize8uAC4[Variant()](src, srcSize, srcStep, srcRoi, dst, dstStep,
                                                  dstRoi, xFactor, yFactor, xShift, yShift,
                                                  interpolation, buffer);
}

ImageStatus Resize8uC3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                       uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                       double yFactor, double xShift, double yShift, int32_t interpolation,
                       uint8_t* buffer) {
  return kCpuDispatchTable.resize8uC3[Variant()](src, srcSize, srcStep, srcRoi, dst, dstStep,
                                                 dstRoi, xFactor, yFactor, xShift, yShift,
                                                 interpolation, buffer);
}

ImageStatus GetResizeBufferSize(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                int32_t interpolation, int32_t* size) {
  return kCpuDispatchTable.getResizeBufferSize[Variant()](srcRoi, dstRoi, channels, interpolation,
                                                          size);
}

}  // namespace cv::imaging
