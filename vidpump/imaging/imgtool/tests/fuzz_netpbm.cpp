// libFuzzer target: any bytes as a picture file imgtool reads. A picture
// that decodes has a size within the limits and exactly its raster; written
// back, it reads as the same picture.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fuzz_check.h"
#include "vidpump/imaging/imgtool/netpbm_file.h"

namespace {

using cv::fuzz::Check;
namespace tool = cv::imaging::tool;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_netpbm." + std::to_string(::getpid());
  }();
  const std::vector<uint8_t> bytes(data, data + size);
  tool::NetpbmPicture picture;
  std::string error;
  if (!tool::DecodeNetpbm(bytes, "input", &picture, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(picture.channels == 3 || picture.channels == 4);
  Check(picture.width >= 1 && picture.width <= tool::kNetpbmMaxSide && picture.height >= 1 &&
        picture.height <= tool::kNetpbmMaxSide);
  Check(picture.pixels.size() ==
        static_cast<size_t>(picture.width) * picture.height * picture.channels);
  tool::NetpbmPicture back;
  Check(tool::WriteNetpbm(scratch, picture, &error) && tool::ReadNetpbm(scratch, &back, &error));
  ::unlink(scratch.c_str());
  Check(back.width == picture.width && back.height == picture.height &&
        back.channels == picture.channels && back.pixels == picture.pixels);
  return 0;
}
