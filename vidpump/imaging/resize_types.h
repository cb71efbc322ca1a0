#pragma once
// Codes below the resize entry points: the sample type and the channel layout
// of an image, and the C++ type of a sample. Below the entries every step and
// offset counts samples of the sample type, not bytes.
#include <cstdint>

namespace cv::imaging {

enum DataTypeCode : int32_t { kData8u = 0, kData16u = 1, kData32f = 2, kData16s = 3 };
inline constexpr int kDataTypeCount = 4;

// 1: one sample per pixel; 3: three samples at a pixel stride of 3 or 4
// (a fourth is left alone); 4: four samples per pixel (stride 4).
enum ChannelCode : int32_t { kChannels1 = 1, kChannels3 = 3, kChannels4 = 4 };

// Calls f.template operator()<T>() with T the sample type of dataType
// (uint8_t, uint16_t, float, int16_t); fallback() for an unknown code.
template <class F, class Fallback>
auto WithSampleType(int32_t dataType, F&& f, Fallback&& fallback) {
  switch (dataType) {
    case kData8u:
      return f.template operator()<uint8_t>();
    case kData16u:
      return f.template operator()<uint16_t>();
    case kData32f:
      return f.template operator()<float>();
    case kData16s:
      return f.template operator()<int16_t>();
    default:
      return fallback();
  }
}

}  // namespace cv::imaging
