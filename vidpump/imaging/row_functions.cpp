// The row function tables of the dispatch variants.
#include "vidpump/imaging/row_functions.h"

namespace cv::imaging {

constinit const RowFunctionTable kGenericRowFunctions =
    RowFunctionsWith<kGenericLinearKernels<uint8_t>>();
#if defined(__SSE2__)
constinit const RowFunctionTable kSimdRowFunctions =
    RowFunctionsWith<kSimdLinearKernels8u, sse2::SuperSampleInt8u, true>();
#else
constinit const RowFunctionTable kSimdRowFunctions = RowFunctionsWith<kSimdLinearKernels8u>();
#endif

}  // namespace cv::imaging
