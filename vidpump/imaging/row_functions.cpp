// The row function tables of the dispatch variants.
#include "vidpump/imaging/row_functions.h"

namespace cv::imaging {

constinit const RowFunctionTable kGenericRowFunctions =
    RowFunctionsWith<kGenericLinearKernels<uint8_t>>();
constinit const RowFunctionTable kSimdRowFunctions = RowFunctionsWith<kSimdLinearKernels8u>();

}  // namespace cv::imaging
