#pragma once
// Binary Netpbm pictures of 8-bit samples: PPM (P6, three samples per pixel)
// and PAM (P7, TUPLTYPE RGB_ALPHA, four samples per pixel).
#include <cstdint>
#include <string>
#include <vector>

namespace cv::imaging::tool {

struct NetpbmPicture {
  int width = 0;
  int height = 0;
  int channels = 0;             // 3 (P6) or 4 (P7 RGB_ALPHA)
  std::vector<uint8_t> pixels;  // rows packed, width x channels bytes each
};

// Largest side and largest raster read or written.
inline constexpr int kNetpbmMaxSide = 32768;
inline constexpr int64_t kNetpbmMaxBytes = int64_t{1} << 30;

// Reads a P6 or P7 file; false with a message in *error when the file cannot
// be read or is not such a picture (other maxvals and tuple types included).
bool ReadNetpbm(const std::string& path, NetpbmPicture* picture, std::string* error);
// The same from the file's bytes; `name` names the file in messages.
bool DecodeNetpbm(const std::vector<uint8_t>& bytes, const std::string& name,
                  NetpbmPicture* picture, std::string* error);

// Writes the picture in the format its channel count gives; false with a
// message (and no file left behind) when it cannot.
bool WriteNetpbm(const std::string& path, const NetpbmPicture& picture, std::string* error);

}  // namespace cv::imaging::tool
