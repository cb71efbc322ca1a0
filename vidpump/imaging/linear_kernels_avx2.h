#pragma once
// AVX2 forms of the 8-bit linear kernels that 4-byte pixels take (vidpump's
// capture stretch and its scaled pictures): the C3 filter at pixel stride 4,
// the two blends and the exact halving (and that of 3-byte pixels). Same integer results as the
// reference kernels, bit for bit; other strides and the tails of rows go to the SSE2 or reference
// kernels. Call them only where CpuHasAvx2 is true.
#include <cstddef>
#include <cstdint>

namespace cv::imaging::avx2 {

void LinearFilterRow8uC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                         const int32_t* colOffsets, const uint16_t* colWeights, uint16_t* cached);
void LinearBlendRows8u(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                       const uint16_t* lower);
void LinearBlendRows8uAC4(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                          const uint16_t* lower);
// Exact halving of pixels of four samples (see LinearKernels::halveC4).
void LinearHalveRow8uC4(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead, bool keepFourth);
// Exact halving of pixels of three samples at stride 3 (LinearKernels::halveC3).
void LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead);
// The SSE2 C4 filter (no AVX2 form yet), so that a kernel set can name it.
void LinearFilterRow8uC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached);

}  // namespace cv::imaging::avx2
