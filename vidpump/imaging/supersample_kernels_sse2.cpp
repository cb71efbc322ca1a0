// The SSE2 set of the general super-sampling driver's 8-bit kernels (four
// doubles as two registers).
#include "vidpump/imaging/supersample.h"

#if defined(__SSE2__)
#include "vidpump/imaging/doubles_x86.h"
#include "vidpump/imaging/supersample_kernels_x86.h"

namespace cv::imaging::sse2 {

constinit const SuperSampleKernels8u kSuperSampleKernels8u =
    SuperSampleKernelsX86<Sse2Doubles>::Set();

}  // namespace cv::imaging::sse2
#endif
