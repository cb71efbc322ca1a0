#pragma once
// The image primitives vidpump uses: processor dispatch, colour conversions
// and the 8-bit resizes.
#include "vidpump/imaging/color_convert.h"
#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/image_types.h"
#include "vidpump/imaging/resize.h"
