// Reading and writing binary PPM and PAM pictures.
#include "vidpump/imaging/imgtool/netpbm_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cv::imaging::tool {
namespace {

// A header read from the start of the file's bytes.
class HeaderReader {
 public:
  // The reader keeps a reference to the bytes, so the vector must outlive it; pos_ starts at 0 and
  // only moves forward.
  explicit HeaderReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // Skips white space and '#' comments (to the end of their line).
  void SkipSpace() {
    while (pos_ < bytes_.size()) {
      // A comment runs up to the newline but leaves it in place; the next pass of the loop skips
      // the newline as white space.
      if (bytes_[pos_] == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
      } else if (std::isspace(bytes_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  // A decimal number of 1 to 9 digits.
  bool Number(int* out) {
    SkipSpace();
    int64_t v = 0;
    size_t digits = 0;
    // Reading stops after ten digits, and a tenth digit makes the number fail, so v stays below
    // 10^9 and fits an int. A sign or any other byte ends the digits, and with no digit read the
    // call fails.
    while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_]) && digits < 10) {
      v = v * 10 + (bytes_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 9) return false;
    *out = static_cast<int>(v);
    return true;
  }
  // A run of characters up to white space.
  std::string Word() {
    SkipSpace();
    std::string w;
    while (pos_ < bytes_.size() && !std::isspace(bytes_[pos_]))
      w += static_cast<char>(bytes_[pos_++]);
    return w;
  }
  // The single white-space byte that ends a header.
  bool EndOfHeader() {
    // Exactly one byte is consumed, so the raster starts right after it; a second white-space byte
    // would be read as the first sample.
    if (pos_ >= bytes_.size() || !std::isspace(bytes_[pos_])) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool ReadP6(HeaderReader& in, NetpbmPicture* p, std::string* error) {
  int maxval = 0;
  // Width, height and maxval must come in that order, separated by white space or comments,
  // followed by the one byte that ends the header.
  if (!in.Number(&p->width) || !in.Number(&p->height) || !in.Number(&maxval) || !in.EndOfHeader()) {
    return Fail(error, "bad P6 header");
  }
  if (maxval != 255) return Fail(error, "only 8-bit samples (maxval 255) are supported");
  p->channels = 3;
  return true;
}

bool ReadP7(HeaderReader& in, NetpbmPicture* p, std::string* error) {
  int depth = 0, maxval = 0;
  std::string tupleType;
  for (;;) {
    // Keys may come in any order, and a repeated key overwrites the earlier value. At the end of
    // the bytes Word returns an empty string, which falls into the unknown-key branch below.
    const std::string key = in.Word();
    if (key == "ENDHDR") break;
    bool ok = true;
    if (key == "WIDTH") {
      ok = in.Number(&p->width);
    } else if (key == "HEIGHT") {
      ok = in.Number(&p->height);
    } else if (key == "DEPTH") {
      ok = in.Number(&depth);
    } else if (key == "MAXVAL") {
      ok = in.Number(&maxval);
    } else if (key == "TUPLTYPE") {
      tupleType = in.Word();
    } else {
      return Fail(error,
                  key.empty() ? "P7 header without ENDHDR" : "unknown P7 header line " + key);
    }
    if (!ok) return Fail(error, "bad P7 " + key);
  }
  if (!in.EndOfHeader()) return Fail(error, "bad P7 header end");
  // A header that lacks DEPTH, MAXVAL or TUPLTYPE keeps the zero or empty value and fails here;
  // width and height are checked later by DecodeNetpbm.
  if (depth != 4 || tupleType != "RGB_ALPHA" || maxval != 255) {
    return Fail(error, "only P7 with DEPTH 4, MAXVAL 255 and TUPLTYPE RGB_ALPHA is supported");
  }
  p->channels = 4;
  return true;
}

}  // namespace

bool ReadNetpbm(const std::string& path, NetpbmPicture* picture, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
  // The header is small; the raster at most kNetpbmMaxBytes.
  std::vector<uint8_t> bytes;
  bytes.reserve(4096);
  char chunk[65536];
  // The condition also accepts the last partial chunk, whose read fails but whose gcount is
  // nonzero; the loop ends after a read that yields nothing.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // The limit leaves 4096 bytes beyond the largest raster for the header, and reading stops as
    // soon as the buffer passes it.
    if (static_cast<int64_t>(bytes.size()) > kNetpbmMaxBytes + 4096) {
      return Fail(error, path + " is too large");
    }
  }
  if (file.bad()) return Fail(error, "cannot read " + path);
  return DecodeNetpbm(bytes, path, picture, error);
}

bool DecodeNetpbm(const std::vector<uint8_t>& bytes, const std::string& name,
                  NetpbmPicture* picture, std::string* error) {
  // Decoding fills a local picture, so *picture is left unchanged on every failure.
  NetpbmPicture p;
  HeaderReader in(bytes);
  const std::string magic = in.Word();
  bool ok;
  if (magic == "P6") {
    ok = ReadP6(in, &p, error);
  } else if (magic == "P7") {
    ok = ReadP7(in, &p, error);
  } else {
    return Fail(error, name + " is not a binary PPM (P6) or PAM (P7) picture");
  }
  if (!ok) return false;
  if (p.width < 1 || p.height < 1 || p.width > kNetpbmMaxSide || p.height > kNetpbmMaxSide) {
    return Fail(error, "picture size out of range (1 to 32768 per side)");
  }
  const int64_t raster = int64_t{p.width} * p.height * p.channels;
  if (raster > kNetpbmMaxBytes) return Fail(error, "picture too large");
  // pos never passes bytes.size(), so the subtraction cannot wrap, and bytes after the raster are
  // ignored. Example: a 2x2 P6 needs 12 raster bytes, so 11 fail.
  if (static_cast<int64_t>(bytes.size() - in.pos()) < raster) {
    return Fail(error, name + " is shorter than its picture");
  }
  p.pixels.assign(bytes.begin() + static_cast<ptrdiff_t>(in.pos()),
                  bytes.begin() + static_cast<ptrdiff_t>(in.pos() + raster));
  *picture = std::move(p);
  return true;
}

bool WriteNetpbm(const std::string& path, const NetpbmPicture& picture, std::string* error) {
  std::ostringstream header;
  // Any channel count other than 3 gets a P7 RGB_ALPHA header, whatever the pixels hold.
  if (picture.channels == 3) {
    header << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  } else {
    header << "P7\nWIDTH " << picture.width << "\nHEIGHT " << picture.height
           << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  }
  const std::string text = header.str();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(error, "cannot create " + path + ": " + std::strerror(errno));
  const bool written =
      std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
      std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), f) == picture.pixels.size();
  // fclose runs even when a write failed, and any failure removes the partial file.
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return Fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace cv::imaging::tool
