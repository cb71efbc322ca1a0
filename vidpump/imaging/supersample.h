#pragma once
// Super-sampling (method 8): area-average reduction. Every destination pixel
// is the sum of the source samples under its footprint, each weighted by the
// part of the source pixel the footprint covers, times area (xFactor x
// yFactor). Footprints reaching past the source repeat the edge row or column.
#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// A driver: one call per plane or interleaved image (arguments below).
struct SuperSampleArgs;
using SuperSampleDriverFn = void (*)(const SuperSampleArgs& a);

// Where the window's footprint lies in the source, worked out from the
// window (destination coordinate d starts at source coordinate d x step +
// origin).
struct SuperSamplePlan {
  int32_t col0, row0;                   // first source column and row (may be negative)
  int32_t leftMissing, rightMissing;    // columns outside the source, repeated from the edge
  int32_t topMissing, bottomMissing;    // rows outside the source
  int32_t srcSpanWidth;                 // source columns read from each row
  int32_t srcRows;                      // real source rows from the first read one
  double firstColCover, firstRowCover;  // 0 for a start on a pixel edge
  bool whole;                           // whole steps on pixel edges: the block-sum drivers
  bool valid;                           // false: the footprint misses the source or is too large
};

SuperSamplePlan PlanSuperSample(int32_t srcW, int32_t srcH, int32_t dstX0, int32_t dstY0, int32_t W,
                                int32_t H, double xStep, double yStep, double xOrigin,
                                double yOrigin);

// Bytes of work area (from the buffer's address rounded up to 16) the drivers
// use for this plan: one cell per sample position of the extended row,
// cellsPerPixel cells per pixel (1, 4, or the pixel stride of three-sample
// pixels). Integer block drivers whose column sums could pass 32 bits use
// 64-bit cells.
int64_t SuperSampleWorkBytes(const SuperSamplePlan& plan, double yStep, int32_t dataType,
                             int32_t cellsPerPixel);

// The core's method-8 branch: writes exactly the window [dstX0, dstX0 + W) x
// [dstY0, dstY0 + H) of dst, from the whole source image (or the array of
// plane pointers with planar set; the caller's array is left as it is).
// Steps in bytes. Layouts as ResizeCore's. The work buffer must hold
// SuperSampleWorkBytes bytes from its address rounded up to 16.
// int8uWhole, int8uGeneral: the whole-number and general drivers for 8-bit
// samples.
ImageStatus SuperSampleWindow(SuperSampleDriverFn int8uWhole, SuperSampleDriverFn int8uGeneral,
                              const void* src, int32_t srcW, int32_t srcH, int32_t srcStep,
                              void* dst, int32_t dstStep, int32_t dstX0, int32_t dstY0, int32_t W,
                              int32_t H, double xStep, double yStep, double xOrigin, double yOrigin,
                              double area, void* buffer, int32_t pixelStride, int32_t channelCode,
                              int32_t dataType, bool planar);

// One driver call: one plane or interleaved image, pointers at the first
// pixel read / written. samples: samples used per pixel (1, 3 or 4);
// pixelStride: samples from one pixel to the next in source, destination and
// work row (1 for one sample per pixel).
struct SuperSampleArgs {
  const void* src;
  void* dst;
  int32_t srcStep, dstStep;  // bytes
  int32_t srcSpanWidth, dstW, dstH;
  int32_t topMissing, bottomMissing, leftMissing, rightMissing;
  int32_t srcRows;  // rows below src (inclusive) inside the source: reads never go further
  double firstColCover, firstRowCover;  // general drivers only
  double xStep, yStep, area;
  int32_t samples, pixelStride;
  void* work;  // 16-byte aligned
};

// General drivers, T one of uint8_t, uint16_t, int16_t, float.
template <class T>
void SuperSampleGeneral(const SuperSampleArgs& a);
// Whole-number drivers: blocks of floor(yStep) x floor(xStep) samples.
template <class T>
void SuperSampleInt(const SuperSampleArgs& a);

// The whole-number driver for 8-bit samples with SSE2 (variants 1 to 5),
// bit-identical to SuperSampleInt<uint8_t>, which it falls back to for block
// sums past 15 bits and layouts other than the core's.
// SuperSampleInt8uAvx2 takes 2 x 2 blocks rounded as exact halving to the
// AVX2 halving kernels (variant 5 where CpuHasAvx2 is true).
namespace sse2 {
void SuperSampleInt8u(const SuperSampleArgs& a);
void SuperSampleInt8uAvx2(const SuperSampleArgs& a);
}  // namespace sse2

// The 8-bit sample of a weighted sum times area, as the drivers round it.
uint8_t SuperSampleSample8u(double v);

// One destination pixel's run of extended-row columns in the general
// drivers: column col weighs first, the n columns after it 1 each, and column
// col + n + 1 weighs last (a last of 0: not taken).
struct SuperSampleColumnRun {
  double first, last;
  int64_t col, n;
};

// Kernels of the general driver for 8-bit samples, each lane with the
// reference's operations and roundings.
struct SuperSampleKernels8u {
  // cells[i] = float(cells[i] + w x src[i]) for i < n, product and sum in
  // double; with start the cells count as 0 (they are not read).
  void (*addRow)(const uint8_t* src, float* cells, ptrdiff_t n, double w, bool start);
  // The same in float arithmetic, for a w whose products with bytes are
  // floats (SuperSampleProductsAreFloats): the same bits then.
  void (*addRowFloat)(const uint8_t* src, float* cells, ptrdiff_t n, float w, bool start);
  // Destination pixels out[0 .. count) of the runs, three or four samples at
  // pixelStride 3 or 4 (with three at 4 the fourth byte keeps its value);
  // every run's columns lie in the extended row of cells [cells, end).
  void (*writeRuns)(const float* cells, const float* end, uint8_t* out,
                    const SuperSampleColumnRun* runs, int32_t count, double area, int32_t samples,
                    int32_t pixelStride);
};

// Whether w x b is a float for every byte b (w a normal float of at most 16
// significant bits).
bool SuperSampleProductsAreFloats(double w);

namespace sse2 {
// The general driver for 8-bit samples on the given kernels, bit-identical to
// SuperSampleGeneral<uint8_t>, which it falls back to for layouts other than
// the core's.
void SuperSampleGeneral8uWith(const SuperSampleArgs& a, const SuperSampleKernels8u& kernels);
// On the SSE2 kernels (variants 1 to 5) and on the AVX2 ones (variant 5
// where CpuHasAvx2 is true).
void SuperSampleGeneral8u(const SuperSampleArgs& a);
void SuperSampleGeneral8uAvx2(const SuperSampleArgs& a);
extern const SuperSampleKernels8u kSuperSampleKernels8u;
}  // namespace sse2
namespace avx2 {
extern const SuperSampleKernels8u kSuperSampleKernels8u;
}  // namespace avx2

// Edge extension of a work row whose first n pixels hold the span: the span
// moves right by leftMissing pixels, the pixels in front repeat its first
// pixel and rightMissing pixels behind repeat its last. Only the first
// `samples` cells of each pixel (of pixelStride) move.
template <class Cell>
void SuperSampleExtendRow(Cell* row, int32_t n, int32_t leftMissing, int32_t rightMissing,
                          int32_t samples, int32_t pixelStride);
void SuperSampleExtendRowC1(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing);
void SuperSampleExtendRowC4(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing);
void SuperSampleExtendRowC3(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing,
                            int32_t pixelStride);

// Block kernels for one-channel float images, whole steps 2, 4, 8 and 16.
using SuperSample32fC1Block = void (*)(const float* src, float* dst, int32_t srcStep,
                                       int32_t dstStep, int32_t srcSpanWidth, int32_t dstH,
                                       double area, float* work);
extern const int8_t SuperSampleBlockClass[17];
extern const SuperSample32fC1Block SuperSampleBlockTable[16];

}  // namespace cv::imaging
