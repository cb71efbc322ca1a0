// The AVX2 set of the general super-sampling driver's 8-bit kernels (four
// doubles in one register); built with -mavx2, called only where CpuHasAvx2
// is true.
#include "vidpump/imaging/supersample.h"

#if defined(__x86_64__) || defined(__i386__)
#include "vidpump/imaging/doubles_x86.h"
#include "vidpump/imaging/supersample_kernels_x86.h"

namespace cv::imaging::avx2 {

constinit const SuperSampleKernels8u kSuperSampleKernels8u =
    SuperSampleKernelsX86<AvxDoubles>::Set();

}  // namespace cv::imaging::avx2
#endif
