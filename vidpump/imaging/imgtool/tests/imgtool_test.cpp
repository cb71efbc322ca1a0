// imgtool on real files in a temporary directory: the written picture is what
// the public entry gives, a nonzero status writes nothing, bad files and
// arguments are refused; the program itself prints its status last.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "vidpump/imaging/imgtool/imgtool.h"
#include "vidpump/imaging/imgtool/netpbm_file.h"
#include "vidpump/imaging/resize.h"

namespace cv::imaging::tool {
namespace {

// Holds the exit code and what ImgToolMain wrote to its two streams during one in-process run.
struct ToolRun {
  int code;
  std::string out, err;
  // The last line of the report, without its line end.
  std::string LastLine() const {
    // Trailing line ends are skipped first. Example: for the report size 3x3 then status 0, each
    // line ended, end is the final 0, the previous newline is at index 8, and the result is status
    // 0. A report of only line ends gives an empty string.
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const size_t start = out.rfind('\n', end) + 1;  // 0 when there is no earlier line
    return out.substr(start, end + 1 - start);
  }
};

// Calls the entry directly with string streams, so the report can be compared without starting the
// program.
ToolRun Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = ImgToolMain(args, out, err);
  return {code, out.str(), err.str()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file counts as existing when it can be opened for reading.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The fixed seed gives the same bytes on every run; each byte is the low 8 bits of one generator
// output, alpha included for four channels.
NetpbmPicture RandomPicture(int w, int h, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  NetpbmPicture p{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
  for (auto& b : p.pixels) b = static_cast<uint8_t>(rng());
  return p;
}

class ImgTool : public ::testing::Test {
 protected:
  // Each test file lives in the fixture's temporary directory, named through Path.
  std::string Path(const std::string& name) const { return env_.Path(name); }
  test::TempEnv env_;
};

// The output equals a direct call of the entry on the whole picture, with the
// destination round(size x factor + shift) and black (opaque) where unwritten.
TEST_F(ImgTool, ResizesThroughThePublicEntry) {
  struct Case {
    int channels;
    const char* code;
    double fx, fy, sx, sy;
    int dw, dh;
    const char* edges = "none";
  };
  // Each case gives the destination size expected from round(size x factor + shift) on the 37x23
  // source. Example: 37 x 0.5 = 18.5 rounds to 19 and 23 x 0.5 = 11.5 rounds to 12; with fx 1.7
  // and sx 1.25, 62.9 + 1.25 = 64.15 gives 64.
  for (const Case& k :
       {Case{3, "2", 0.5, 0.5, 0, 0, 19, 12}, Case{4, "2", 1 / 1.5, 2.5, 0, 0, 25, 58},
        Case{3, "1", 1.7, 0.3, 1.25, 0, 64, 7}, Case{4, "0x1", 0.5, 1, 0, -3, 19, 20},
        Case{3, "6", 1.5, 1.5, 0, 0, 56, 35}, Case{4, "16", 0.8, 0.8, 0, 0, 30, 18},
        Case{4, "4", 0.9, 1.1, 0.3, 0.6, 34, 26, "fade"},
        Case{3, "2", 1.3, 0.7, 0.5, 0.25, 49, 16, "blend"}, Case{3, "8", 0.4, 0.3, 0, 0, 15, 7},
        Case{4, "8", 0.25, 0.5, 0.5, 0, 10, 12}}) {
    const NetpbmPicture src = RandomPicture(37, 23, k.channels, 5);
    std::string error;
    const std::string in = Path(k.channels == 3 ? "in.ppm" : "in.pam");
    const std::string out = Path(k.channels == 3 ? "out.ppm" : "out.pam");
    ASSERT_TRUE(WriteNetpbm(in, src, &error)) << error;
    std::vector<std::string> args = {"resize",
                                     in,
                                     out,
                                     "--code",
                                     k.code,
                                     "--fx",
                                     std::to_string(k.fx),
                                     "--fy",
                                     std::to_string(k.fy)};
    // Shifts and edges are always passed, with zero shifts and none as the defaults of a case.
    args.insert(args.end(),
                {"--sx", std::to_string(k.sx), "--sy", std::to_string(k.sy), "--edges", k.edges});
    const ToolRun run = Tool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.LastLine(), "status 0");
    NetpbmPicture got;
    ASSERT_TRUE(ReadNetpbm(out, &got, &error)) << error;
    ASSERT_EQ(got.channels, k.channels);
    ASSERT_EQ(got.width, k.dw);
    ASSERT_EQ(got.height, k.dh);

    // The same through the entry, from the factors as the tool parsed them.
    const double fx = std::stod(std::to_string(k.fx)), fy = std::stod(std::to_string(k.fy));
    NetpbmPicture want{k.dw, k.dh, k.channels,
                       std::vector<uint8_t>(static_cast<size_t>(k.dw) * k.dh * k.channels, 0)};
    if (k.channels == 4) {
      for (size_t i = 3; i < want.pixels.size(); i += 4) want.pixels[i] = 255;
    }
    const std::string edges = k.edges;
    // Base 0 reads 0x1 as hexadecimal, as the tool does, and the edge flag is added to the code in
    // the same way.
    const int32_t code = std::stoi(k.code, nullptr, 0) | (edges == "fade"    ? RESIZE_EDGE_FADE
                                                          : edges == "blend" ? RESIZE_EDGE_BLEND
                                                                             : 0);
    int32_t size = 0;
    // The buffer size is asked for with the same rectangles, channel count and code the tool uses.
    ASSERT_EQ(GetResizeBufferSize({0, 0, 37, 23}, {0, 0, k.dw, k.dh}, k.channels, code, &size), 0);
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ((k.channels == 4 ? Resize8uAC4 : Resize8uC3)(
                  src.pixels.data(), {37, 23}, 37 * k.channels, {0, 0, 37, 23}, want.pixels.data(),
                  k.dw * k.channels, {0, 0, k.dw, k.dh}, fx, fy, k.sx, k.sy, code, buffer.data()),
              0);
    EXPECT_EQ(got.pixels, want.pixels) << k.code << " " << k.fx;
  }
}

// A nonzero status from the entry is printed last, exits 1 and writes nothing.
TEST_F(ImgTool, NonzeroStatusWritesNoFile) {
  std::string error;
  ASSERT_TRUE(WriteNetpbm(Path("in.ppm"), RandomPicture(8, 8, 3, 1), &error));
  struct Case {
    std::vector<std::string> options;
    const char* status;
  };
  // Code 3 and blend plus fade are refused with -22. fx 0, fx nan (whose destination side falls
  // back to 1) and super-sampling with fx 2 are refused with -23. A shift of -20 on 8 pixels gives
  // round(-12), clamped to a width of 1, and the positive status 1 also writes no file.
  for (const Case& k :
       {Case{{"--code", "3", "--fx", "1", "--fy", "1"}, "status -22"},
        Case{{"--code", "2", "--fx", "0", "--fy", "1"}, "status -23"},
        Case{{"--code", "2", "--fx", "nan", "--fy", "1"}, "status -23"},
        Case{{"--code", "8", "--fx", "2", "--fy", "0.5"}, "status -23"},
        Case{{"--code", "2", "--fx", "1", "--fy", "1", "--edges", "blend,fade"}, "status -22"},
        Case{{"--code", "2", "--fx", "1", "--fy", "1", "--sx", "-20"}, "status 1"}}) {
    std::vector<std::string> args = {"resize", Path("in.ppm"), Path("out.ppm")};
    args.insert(args.end(), k.options.begin(), k.options.end());
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, 1) << k.status;
    EXPECT_EQ(run.LastLine(), k.status);
    EXPECT_FALSE(Exists(Path("out.ppm"))) << k.status;
  }
}

TEST_F(ImgTool, RefusesBadFilesAndArguments) {
  const std::string in = Path("in.ppm");
  struct FileCase {
    const char* name;
    std::string bytes;
  };
  // Each file fails while being read, before any resize: not P6 or P7, the ASCII format, maxval
  // 65535, 11 of the 12 raster bytes, width 0, sides over 32768, DEPTH 1, and a header with no
  // ENDHDR.
  for (const FileCase& k :
       {FileCase{"text", "hello"}, FileCase{"ascii P3", "P3\n1 1\n255\n0 0 0\n"},
        FileCase{"16-bit", "P6\n1 1\n65535\n" + std::string(6, 'x')},
        FileCase{"short raster", "P6\n2 2\n255\n" + std::string(11, 'x')},
        FileCase{"zero width", "P6\n0 2\n255\n"}, FileCase{"huge", "P6\n100000 100000\n255\n"},
        FileCase{"grey PAM",
                 "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nx"},
        FileCase{"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n"}}) {
    WriteBytes(in, k.bytes);
    const ToolRun run =
        Tool({"resize", in, Path("out.ppm"), "--code", "2", "--fx", "1", "--fy", "1"});
    EXPECT_EQ(run.code, 1) << k.name;
    EXPECT_NE(run.err.find("imgtool: "), std::string::npos) << k.name;
    EXPECT_FALSE(Exists(Path("out.ppm"))) << k.name;
  }
  // Header comments and a PAM are read.
  WriteBytes(in, "P6 # size\n2 1 # next: maxval\n255\nabcdef");
  EXPECT_EQ(Tool({"resize", in, Path("o.ppm"), "--code", "1", "--fx", "1", "--fy", "1"}).code, 0);
  WriteBytes(in,
             "P7\n# made by hand\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE "
             "RGB_ALPHA\nENDHDR\nabcd");
  EXPECT_EQ(Tool({"resize", in, Path("o.pam"), "--code", "1", "--fx", "2", "--fy", "2"}).code, 0);
  // fx 1e6 asks for a destination side of 1e6, beyond 32768, so the tool exits 1 before calling
  // the entry.
  EXPECT_EQ(Tool({"resize", in, Path("o.pam"), "--code", "1", "--fx", "1e6", "--fy", "2"}).code, 1);

  // Each exits 2: no command, an unknown command, a missing OUT, a missing --fy, a non-numeric
  // code, a code wider than 32 bits, a trailing letter after fx, an unknown edge word, an unknown
  // option, a repeated option and an option without a value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"rotate", in, "o"},
           {"resize", in},
           {"resize", in, "o", "--code", "2", "--fx", "1"},
           {"resize", in, "o", "--code", "two", "--fx", "1", "--fy", "1"},
           {"resize", in, "o", "--code", "0x100000000", "--fx", "1", "--fy", "1"},
           {"resize", in, "o", "--code", "2", "--fx", "1x", "--fy", "1"},
           {"resize", in, "o", "--code", "2", "--fx", "1", "--fy", "1", "--edges", "soft"},
           {"resize", in, "o", "--code", "2", "--fx", "1", "--fy", "1", "--colour", "red"},
           {"resize", in, "o", "--code", "2", "--fx", "1", "--fy", "1", "--code", "1"},
           {"resize", in, "o", "--code", "2", "--fx", "1", "--fy"}}) {
    EXPECT_EQ(Tool(args).code, 2);
  }
}

// The program: its exit code and its status line on standard output.
TEST_F(ImgTool, ProgramPrintsItsStatusLast) {
  std::string error;
  ASSERT_TRUE(WriteNetpbm(Path("in.pam"), RandomPicture(6, 6, 4, 2), &error));
  auto run = [&](const std::string& code) {
    // The paths are single-quoted for the shell that popen runs; only standard output is captured.
    const std::string command = test::BinPath("imgtool") + " resize '" + Path("in.pam") + "' '" +
                                Path("out.pam") + "' --code " + code + " --fx 0.5 --fy 0.5";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    const int status = pclose(pipe);
    // An exit by signal gives -1, so it cannot pass as an exit code.
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  };
  // A 6x6 picture at 0.5 gives 3x3; the size line is printed before the resize, so it appears even
  // when the status is nonzero.
  EXPECT_EQ(run("2"), (std::pair<int, std::string>{0, "size 3x3\nstatus 0\n"}));
  EXPECT_TRUE(Exists(Path("out.pam")));
  std::remove(Path("out.pam").c_str());
  // Code 3 is refused with -22, giving exit 1 and no file, checked after the earlier output was
  // removed.
  EXPECT_EQ(run("3"), (std::pair<int, std::string>{1, "size 3x3\nstatus -22\n"}));
  EXPECT_FALSE(Exists(Path("out.pam")));
}

}  // namespace
}  // namespace cv::imaging::tool
