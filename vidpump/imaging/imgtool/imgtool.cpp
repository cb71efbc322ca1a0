// imgtool resize IN OUT --code N --fx F --fy F [--sx S --sy S] [--edges FLAGS]
//
// Reads a binary PPM (P6: resized with Resize8uC3) or PAM (P7 RGB_ALPHA:
// Resize8uAC4), resizes the whole picture through the public entry and
// writes the result in the same format. The destination holds the pixels
// whose centre the scaled and shifted picture covers: round(size x factor +
// shift) on each side, at least 1; pixels the resize does not write are
// black, and a PAM's alpha (which the resize leaves alone) is opaque. Prints
// "size WxH" and, last, "status N" with the entry's status; a nonzero status
// writes no file.
#include "vidpump/imaging/imgtool/imgtool.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/imgtool/netpbm_file.h"
#include "vidpump/imaging/resize.h"

namespace cv::imaging::tool {
namespace {

constexpr const char* kUsage =
    "usage: imgtool resize IN OUT --code N --fx F --fy F [--sx S --sy S] [--edges FLAGS]\n"
    "  IN, OUT  binary PPM (P6) or PAM (P7 RGB_ALPHA), 8-bit samples\n"
    "  --code   InterpolationCode (1 nearest, 2 linear, 8 super-sampling, ...;\n"
    "           decimal or 0x hex; 8 needs both factors below 1)\n"
    "  --fx/fy  scale factors (above 1 enlarges); --sx/sy shifts in pixels\n"
    "  --edges  blend, fade or none (edge flags added to the code)\n";

int Usage(std::ostream& err) {
  err << kUsage;
  return 2;
}

bool ParseDouble(const std::string& text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// An InterpolationCode: any 32-bit pattern, decimal (signed) or hexadecimal.
bool ParseCode(const std::string& text, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > UINT32_MAX) {
    return false;
  }
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool ParseEdges(const std::string& text, int32_t* flags) {
  *flags = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma - start);
    if (word == "blend") {
      *flags |= RESIZE_EDGE_BLEND;
    } else if (word == "fade") {
      *flags |= RESIZE_EDGE_FADE;
    } else if (word != "none") {
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// round(size x factor + shift), at least 1; 0 when it is beyond the limit.
int DestinationSide(int size, double factor, double shift) {
  const double v = std::floor(size * factor + shift + 0.5);
  if (!(v >= 1)) return 1;  // also not a number: the entry reports the factor
  return v > kNetpbmMaxSide ? 0 : static_cast<int>(v);
}

int Resize(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3) return Usage(err);
  const std::string& inPath = args[1];
  const std::string& outPath = args[2];
  std::map<std::string, std::string> options;
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || args[i].rfind("--", 0) != 0 || options.count(args[i])) {
      return Usage(err);
    }
    options[args[i]] = args[i + 1];
  }
  int32_t code = 0, edges = 0;
  double fx = 0, fy = 0, sx = 0, sy = 0;
  for (const auto& [name, value] : options) {
    bool ok;
    if (name == "--code") {
      ok = ParseCode(value, &code);
    } else if (name == "--fx") {
      ok = ParseDouble(value, &fx);
    } else if (name == "--fy") {
      ok = ParseDouble(value, &fy);
    } else if (name == "--sx") {
      ok = ParseDouble(value, &sx);
    } else if (name == "--sy") {
      ok = ParseDouble(value, &sy);
    } else if (name == "--edges") {
      ok = ParseEdges(value, &edges);
    } else {
      ok = false;
    }
    if (!ok) {
      err << "imgtool: bad " << name << " " << value << "\n";
      return Usage(err);
    }
  }
  if (!options.count("--code") || !options.count("--fx") || !options.count("--fy")) {
    return Usage(err);
  }
  code |= edges;

  NetpbmPicture src;
  std::string error;
  if (!ReadNetpbm(inPath, &src, &error)) {
    err << "imgtool: " << error << "\n";
    return 1;
  }
  NetpbmPicture dst;
  dst.channels = src.channels;
  dst.width = DestinationSide(src.width, fx, sx);
  dst.height = DestinationSide(src.height, fy, sy);
  if (dst.width == 0 || dst.height == 0) {
    err << "imgtool: the destination would be larger than " << kNetpbmMaxSide << " per side\n";
    return 1;
  }
  dst.pixels.assign(static_cast<size_t>(dst.width) * dst.height * dst.channels, 0);
  if (dst.channels == 4) {
    for (size_t i = 3; i < dst.pixels.size(); i += 4) dst.pixels[i] = 255;
  }
  out << "size " << dst.width << "x" << dst.height << "\n";

  InitCpuDispatch();
  const ImageRect srcRoi{0, 0, src.width, src.height};
  const ImageRect dstRoi{0, 0, dst.width, dst.height};
  int32_t bufferSize = 0;
  ImageStatus status = GetResizeBufferSize(srcRoi, dstRoi, src.channels, code, &bufferSize);
  if (status == kStatusOk) {
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
    const auto resize = src.channels == 4 ? Resize8uAC4 : Resize8uC3;
    status = resize(src.pixels.data(), {src.width, src.height}, src.width * src.channels, srcRoi,
                    dst.pixels.data(), dst.width * dst.channels, dstRoi, fx, fy, sx, sy, code,
                    buffer.data());
  }
  if (status == kStatusOk && !WriteNetpbm(outPath, dst, &error)) {
    err << "imgtool: " << error << "\n";
    out << "status " << status << "\n";
    return 1;
  }
  out << "status " << status << "\n";
  return status == kStatusOk ? 0 : 1;
}

}  // namespace

int ImgToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args[0] == "resize") return Resize(args, out, err);
  return Usage(err);
}

}  // namespace cv::imaging::tool
