/*
 * Scales captured pictures into a CaptureBitmap of 32-bit BGRA or 16-bit 5-6-5 pixels and draws a
 * cursor onto it. Stretch clips the target window to the bitmap and first tries StretchLinear,
 * which hands bands of rows to an imaging resize run through a RowSplitter. When that path
 * declines, Stretch scales the picture itself with fixed-point taps that BuildTaps computes per
 * axis and that Work caches by size. RowSplitter runs one job over bands of rows on the calling
 * thread plus lazily created Helper threads, while an optional beside callback runs on the caller.
 * FillBlack and DrawCursorImage clip to the bitmap and write its pixels in place.
 */
#include "vidpump/capture_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "vidpump/imaging/resize.h"

namespace cv::vidpump {
namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// Fewer rows than this are not worth a second thread.
constexpr int32_t kMinRowsToSplit = 64;

// The top bits are repeated into the low ones so that the ends map exactly: red 31 gives 248 | 7 =
// 255, and 0 gives 0. Alpha is set to 0.
inline void Unpack565(uint16_t v, uint8_t* bgra) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  bgra[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
  bgra[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
  bgra[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
  bgra[3] = 0;
}

// Keeps the high 5, 6 and 5 bits of red, green and blue; the low bits are dropped without
// rounding.
inline uint16_t Pack565(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The source pixels that make up one destination pixel along one axis,
// with weights in 1/kWeightOne that add up to exactly kWeightOne.
struct Taps {
  std::vector<int32_t> first;    // per destination index
  std::vector<int32_t> count;    // per destination index
  std::vector<int32_t> weights;  // count[i] weights for index i, in order
  std::vector<size_t> offset;    // where index i's weights start
};

// Shrinking 4 to 3 (scale 4/3): destination 0 covers source 0 fully and a third of source 1, so
// weights 1 and 1/3 normalise to 12288 and 4096. Growing 2 to 4 (scale 0.5): destination 1 has
// centre 0.25, so sources 0 and 1 get 0.75 and 0.25; at the edges both neighbours clamp to one
// pixel with weight 1.
Taps BuildTaps(int32_t src_len, int32_t dst_len) {
  Taps taps;
  taps.first.resize(dst_len);
  taps.count.resize(dst_len);
  taps.offset.resize(dst_len);
  const double scale = static_cast<double>(src_len) / dst_len;
  std::vector<double> w;
  for (int32_t i = 0; i < dst_len; ++i) {
    w.clear();
    int32_t first = 0;
    if (scale >= 1.0) {
      // Shrinking: the share of each source pixel that the destination covers.
      const double begin = i * scale, end = (i + 1) * scale;
      first = static_cast<int32_t>(std::floor(begin));
      // The clamp keeps any rounding in end from reaching past the final source pixel.
      const auto last = std::min<int32_t>(static_cast<int32_t>(std::ceil(end)) - 1, src_len - 1);
      for (int32_t j = first; j <= last; ++j) {
        w.push_back(std::min<double>(end, j + 1) - std::max<double>(begin, j));
      }
    } else {
      // Growing: linear between the two nearest source centres.
      const double centre = (i + 0.5) * scale - 0.5;
      const auto left = static_cast<int32_t>(std::floor(centre));
      const double frac = centre - left;
      first = std::clamp(left, 0, src_len - 1);
      const int32_t second = std::clamp(left + 1, 0, src_len - 1);
      if (second == first) {
        w.push_back(1.0);
      } else {
        w.push_back(1.0 - frac);
        w.push_back(frac);
      }
    }
    // Weights are normalised by their own total, so taps cut short at the edge still add up to
    // one.
    double total = 0;
    for (double v : w) total += v;
    taps.first[i] = first;
    taps.count[i] = static_cast<int32_t>(w.size());
    taps.offset[i] = taps.weights.size();
    int32_t sum = 0;
    size_t largest = taps.weights.size();
    for (double v : w) {
      const auto q = static_cast<int32_t>(std::lround(v / total * kWeightOne));
      // largest tracks the greatest rounded weight, the first one on ties; the rounding rest goes
      // there, so each destination pixel's weights sum to exactly kWeightOne and a flat colour
      // comes out unchanged.
      if (taps.weights.size() == largest || q > taps.weights[largest]) largest = taps.weights.size();
      taps.weights.push_back(q);
      sum += q;
    }
    taps.weights[largest] += kWeightOne - sum;  // the rounding rest
  }
  return taps;
}

// Source row `y` as BGRA bytes: the row itself for 32 bits, else unpacked.
const uint8_t* SourceRow(const platform::ImageView& src, int32_t y, std::vector<uint8_t>& scratch) {
  const uint8_t* row = src.data + static_cast<size_t>(y) * src.stride;
  if (src.bits_per_pixel == 32) return row;
  // A 16-bit row is unpacked into scratch, so the returned pointer stays valid only until the next
  // call with the same scratch.
  scratch.resize(static_cast<size_t>(src.width) * 4);
  for (int32_t x = 0; x < src.width; ++x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    Unpack565(v, scratch.data() + 4 * x);
  }
  return scratch.data();
}

}  // namespace

// The bitmap owns a zero-filled buffer of w·h·bpp/8 bytes, and bits points at it.
void CaptureBitmap::Create(int32_t w, int32_t h, int32_t bpp) {
  width = w;
  height = h;
  bits_per_pixel = bpp;
  pixels.assign(static_cast<size_t>(w) * h * (bpp / 8), 0);
  bits = pixels.data();
}

void CaptureBitmap::Attach(platform::CaptureFrame& frame) {
  width = frame.width();
  height = frame.height();
  bits_per_pixel = frame.bits_per_pixel();
  // The swap frees the owned buffer's memory, which clear would keep; bits then points into the
  // frame, which must outlive any use of the bitmap.
  std::vector<uint8_t>().swap(pixels);
  bits = frame.data();
}

namespace {

// One band of the linear resize: a window's rows and the work buffer sized for it.
struct ResizeBand {
  imaging::ImageRect src{}, dst{};
  std::vector<uint8_t> buffer;
  imaging::ImageStatus status = 0;

  // Returns at once when both rectangles equal the last ones, so the work buffer is kept;
  // otherwise it asks for the size and reallocates. A failed size query leaves the old rectangles
  // in place.
  bool Prepare(const imaging::ImageRect& src_rect, const imaging::ImageRect& dst_rect) {
    if (src_rect.x == src.x && src_rect.y == src.y && src_rect.width == src.width && src_rect.height == src.height &&
        dst_rect.x == dst.x && dst_rect.y == dst.y && dst_rect.width == dst.width && dst_rect.height == dst.height) {
      return true;
    }
    int32_t size = 0;
    if (imaging::GetResizeBufferSize(src_rect, dst_rect, 4, imaging::kInterpolationLinear, &size) != 0) return false;
    buffer.assign(static_cast<size_t>(size), 0);
    src = src_rect;
    dst = dst_rect;
    return true;
  }
};

}  // namespace

// One Run's bands: taken one at a time by whichever thread asks first. A
// helper keeps the batch alive while it looks, so one that wakes after the
// caller returned finds every band taken and touches nothing else.
struct RowSplitter::Batch {
  // Points at Run's job, which is valid only until Run returns; Run therefore waits for every band
  // first.
  const std::function<void(int, int32_t, int32_t)>* job = nullptr;
  int32_t rows = 0, align = 1;
  int bands = 0;
  std::atomic<int> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  int done = 0;  // guarded by mutex

  // Runs bands until none is left.
  void Work() {
    // fetch_add gives each band to exactly one thread; a thread that comes late gets an index at
    // or past bands and leaves without reading job.
    for (int b; (b = next.fetch_add(1)) < bands;) {
      const int32_t first = BandStart(rows, align, bands, b);
      (*job)(b, first, BandStart(rows, align, bands, b + 1) - first);
      std::lock_guard<std::mutex> lock(mutex);
      // The thread that finishes the last band wakes WaitAllDone.
      if (++done == bands) all_done.notify_all();
    }
  }
  void WaitAllDone() {
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [this] { return done == bands; });
  }
};

// A pool thread: works on the latest batch it was given.
class RowSplitter::Helper {
 public:
  Helper() : thread_([this] { Loop(); }) {}
  ~Helper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Give(std::shared_ptr<Batch> batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Replaces any batch not yet taken; a helper still working on an older batch picks this one
      // up afterwards.
      batch_ = std::move(batch);
    }
    wake_.notify_all();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // The lock is dropped while working, so Give and the destructor never wait for a batch to
      // finish.
      wake_.wait(lock, [this] { return stop_ || batch_; });
      if (stop_) return;
      std::shared_ptr<Batch> batch = std::move(batch_);
      lock.unlock();
      batch->Work();
      // Releasing the reference before locking again lets a finished batch be freed as soon as Run
      // drops its own reference.
      batch.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Batch> batch_;
  bool stop_ = false;
  std::thread thread_;
};

RowSplitter::RowSplitter(int threads) {
  // hardware_concurrency may return 0, which the clamp turns into 1.
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  threads_ = std::clamp(threads, 1, kMaxThreads);
}
RowSplitter::~RowSplitter() = default;

int RowSplitter::BandsFor(int32_t rows, int32_t align) const {
  // One band when single-threaded, under 64 rows, or with align below 1; otherwise one per 32
  // rows, e.g. 200 rows give 6, capped at kMaxBands.
  if (threads_ == 1 || rows < kMinRowsToSplit || align < 1) return 1;
  return std::min<int32_t>(kMaxBands, rows / (kMinRowsToSplit / 2));
}

int32_t RowSplitter::BandStart(int32_t rows, int32_t align, int bands, int index) {
  if (index >= bands) return rows;
  // Proportional start rounded down to a multiple of align: rows 200, bands 6, index 1 gives 33,
  // or 32 with align 2. The product is 64-bit, and an index past the last gives rows, so the final
  // band ends there.
  return static_cast<int32_t>(int64_t{rows} * index / bands) / align * align;
}

void RowSplitter::Run(int32_t rows, int32_t align, const std::function<void(int, int32_t, int32_t)>& job,
                      const std::function<void()>& beside) {
  const int bands = BandsFor(rows, align);
  // With a single band, beside runs first and then the job on this thread; zero rows skip the job.
  if (bands == 1) {
    if (beside) beside();
    if (rows > 0) job(0, 0, rows);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->job = &job;
  batch->rows = rows;
  batch->align = align;
  batch->bands = bands;
  while (static_cast<int>(helpers_.size()) < threads_ - 1) helpers_.push_back(std::make_unique<Helper>());
  // Helpers are created on first need and kept for later Runs; each is given the same batch.
  for (auto& helper : helpers_) helper->Give(batch);
  // beside runs on the caller while the helpers already work; the caller then takes bands too and
  // waits until all are done, so job stays valid throughout.
  if (beside) beside();
  batch->Work();
  batch->WaitAllDone();
}

// Taps and row buffers cached by source and target size, one resize band per row band, and the
// splitter in use, own_splitter when none was given.
struct Stretcher::Work {
  int32_t src_width = 0, src_height = 0, width = 0, height = 0;
  Taps columns, rows;
  std::vector<int32_t> acc;
  std::vector<uint8_t> column_mix;
  std::vector<uint8_t> scratch;
  // The linear resize: one for each band of the window.
  ResizeBand bands[RowSplitter::kMaxBands];
  RowSplitter own_splitter;
  RowSplitter* splitter = nullptr;
};

Stretcher::Stretcher(RowSplitter* splitter) : work_(std::make_unique<Work>()) {
  work_->splitter = splitter ? splitter : &work_->own_splitter;
}
Stretcher::~Stretcher() = default;

bool Stretcher::StretchLinear(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              const std::function<void()>& beside) {
  // Below half a linear tap pair would skip source pixels: that is the area
  // average's case.
  if (src.bits_per_pixel != 32 || x < 0 || y < 0 || int64_t{width} * 2 < src.width ||
      int64_t{height} * 2 < src.height) {
    // A 1920-wide source going into 800 columns has 1600 < 1920 and is left to the area average.
    return false;
  }
  Work& w = *work_;
  const imaging::ImageRect src_rect{0, 0, src.width, src.height};
  // The window in the picture's own coordinates (the picture starts at (x, y)),
  // cut into bands of rows: the resize maps whole-image coordinates, so each
  // band gets exactly the pixels the whole window would.
  const int32_t rows = bottom - top;
  const int bands = w.splitter->BandsFor(rows, 1);
  for (int b = 0; b < bands; ++b) {
    const int32_t first = RowSplitter::BandStart(rows, 1, bands, b);
    // Band rectangles are relative to origin at (x, y): the clipped columns from left − x, and the
    // rows from top − y split evenly.
    const imaging::ImageRect band_rect{left - x, top - y + first, right - left,
                                       RowSplitter::BandStart(rows, 1, bands, b + 1) - first};
    // Each band keeps its work buffer while its rectangles stay the same; if a size query fails,
    // the caller falls back to the area average.
    if (!w.bands[b].Prepare(src_rect, band_rect)) return false;
  }
  uint8_t* origin = dst.row(y) + static_cast<size_t>(x) * 4;
  const int32_t dst_stride = dst.stride();
  // Each band writes only its own rows; the job cannot return a status, so it is kept per band and
  // checked after Run.
  w.splitter->Run(
      rows, 1,
      [&](int b, int32_t, int32_t) {
        ResizeBand& band = w.bands[b];
        band.status = imaging::Resize8uAC4(src.data, imaging::ImageSize{src.width, src.height}, src.stride, src_rect,
                                           origin, dst_stride, band.dst, static_cast<double>(width) / src.width,
                                           static_cast<double>(height) / src.height, 0.0, 0.0,
                                           imaging::kInterpolationLinear, band.buffer.data());
      },
      beside);
  for (int b = 0; b < bands; ++b) {
    if (w.bands[b].status < 0) return false;
  }
  return true;
}

void Stretcher::Stretch(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y, int32_t width,
                        int32_t height, const std::function<void()>& beside) {
  // Run once whichever way the stretch goes.
  bool beside_ran = false;
  // once guards beside: StretchLinear passes it into Run, and if that path fails before Run, the
  // call below runs beside; after a failure past Run, the call does nothing.
  const std::function<void()> once = [&] {
    if (beside && !beside_ran) beside();
    beside_ran = true;
  };
  // The window x, y, width, height clipped to the bitmap; below, i = dy − y and j = dx − x index
  // the taps from the window's own corner.
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  const int32_t right = std::min<int32_t>(x + width, dst.width);
  const int32_t bottom = std::min<int32_t>(y + height, dst.height);
  // A depth mismatch, missing data or an empty clipped window draws nothing, but beside still
  // runs.
  if (src.bits_per_pixel != dst.bits_per_pixel || !src.data || src.width <= 0 || src.height <= 0 || width <= 0 ||
      height <= 0 || right <= left || bottom <= top) {
    once();
    return;
  }
  if (StretchLinear(src, dst, x, y, width, height, left, top, right, bottom, once)) return;
  once();
  Work& w = *work_;
  // Taps and buffers are rebuilt only when a size changes.
  if (w.src_width != src.width || w.src_height != src.height || w.width != width || w.height != height) {
    w.columns = BuildTaps(src.width, width);
    w.rows = BuildTaps(src.height, height);
    // acc and column_mix hold one source-wide row of BGRA, 4 bytes per pixel, for either depth,
    // because SourceRow unpacks 16-bit rows.
    w.acc.assign(static_cast<size_t>(src.width) * 4, 0);
    w.column_mix.assign(static_cast<size_t>(src.width) * 4, 0);
    w.src_width = src.width, w.src_height = src.height, w.width = width, w.height = height;
  }
  const Taps& columns = w.columns;
  const Taps& rows = w.rows;
  std::vector<int32_t>& acc = w.acc;
  std::vector<uint8_t>& column_mix = w.column_mix;
  std::vector<uint8_t>& scratch = w.scratch;
  for (int32_t dy = top; dy < bottom; ++dy) {
    // Rows first: one source-wide row mixed from the rows under this one.
    const int32_t i = dy - y;
    std::fill(acc.begin(), acc.end(), 0);
    // The vertical pass covers the full source width; the result is rounded to bytes by adding
    // half and shifting.
    for (int32_t k = 0; k < rows.count[i]; ++k) {
      const int32_t weight = rows.weights[rows.offset[i] + k];
      const uint8_t* line = SourceRow(src, rows.first[i] + k, scratch);
      for (size_t n = 0; n < acc.size(); ++n) acc[n] += weight * line[n];
    }
    for (size_t n = 0; n < acc.size(); ++n) {
      column_mix[n] = static_cast<uint8_t>((acc[n] + kWeightOne / 2) >> kWeightBits);
    }
    // Then columns.
    uint8_t* out = dst.row(dy);
    for (int32_t dx = left; dx < right; ++dx) {
      const int32_t j = dx - x;
      // Starting each sum at half a unit makes the shift below round to nearest.
      int32_t sum[4] = {kWeightOne / 2, kWeightOne / 2, kWeightOne / 2, kWeightOne / 2};
      for (int32_t k = 0; k < columns.count[j]; ++k) {
        const int32_t weight = columns.weights[columns.offset[j] + k];
        const uint8_t* p = column_mix.data() + 4 * static_cast<size_t>(columns.first[j] + k);
        for (int c = 0; c < 4; ++c) sum[c] += weight * p[c];
      }
      const uint32_t b = static_cast<uint32_t>(sum[0]) >> kWeightBits;
      const uint32_t g = static_cast<uint32_t>(sum[1]) >> kWeightBits;
      const uint32_t r = static_cast<uint32_t>(sum[2]) >> kWeightBits;
      if (dst.bits_per_pixel == 32) {
        uint8_t* p = out + 4 * static_cast<size_t>(dx);
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        p[3] = static_cast<uint8_t>(static_cast<uint32_t>(sum[3]) >> kWeightBits);
      } else {
        // 16-bit targets drop alpha and pack the rounded channels.
        const uint16_t v = Pack565(b, g, r);
        std::memcpy(out + 2 * static_cast<size_t>(dx), &v, 2);
      }
    }
  }
}

// Clipped to the bitmap; zero bytes are black in both depths.
void FillBlack(CaptureBitmap& dst, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, dst.width);
  bottom = std::min(bottom, dst.height);
  if (right <= left || bottom <= top) return;
  const int32_t bytes = dst.bits_per_pixel / 8;
  for (int32_t row = top; row < bottom; ++row) {
    std::memset(dst.row(row) + static_cast<size_t>(left) * bytes, 0, static_cast<size_t>(right - left) * bytes);
  }
}

void DrawCursorImage(CaptureBitmap& dst, int64_t x, int64_t y, const platform::CursorImage& cursor) {
  // Cursors with no size, or with fewer argb values than width × height, are ignored.
  if (cursor.width <= 0 || cursor.height <= 0 ||
      cursor.argb.size() < static_cast<size_t>(cursor.width) * cursor.height) {
    return;
  }
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(x + cursor.width, dst.width);
  const int64_t bottom = std::min<int64_t>(y + cursor.height, dst.height);
  for (int64_t row = top; row < bottom; ++row) {
    uint8_t* out = dst.row(static_cast<int32_t>(row));
    const uint32_t* in = cursor.argb.data() + static_cast<size_t>(row - y) * cursor.width;
    for (int64_t col = left; col < right; ++col) {
      const uint32_t p = in[col - x];
      const uint32_t a = p >> 24;
      // Fully transparent black pixels are skipped outright.
      if (a == 0 && (p & 0xFFFFFF) == 0) continue;
      const uint32_t keep = 255 - a;
      uint8_t bgr[4];
      uint8_t* target;
      uint16_t packed = 0;
      if (dst.bits_per_pixel == 32) {
        // 32-bit pixels blend in place; 16-bit ones go through bgr and are packed back.
        target = out + 4 * col;
      } else {
        std::memcpy(&packed, out + 2 * col, 2);
        Unpack565(packed, bgr);
        target = bgr;
      }
      // Premultiplied: source plus what the cursor lets through.
      const uint32_t src_c[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
      for (int c = 0; c < 3; ++c) {
        // Premultiplied over: at alpha 128 the bitmap keeps 127/255, so a value of 200 under a
        // cursor value of 100 becomes 100 + (200·127 + 127)/255 = 100 + 100 = 200, clamped at 255.
        target[c] = static_cast<uint8_t>(std::min<uint32_t>(255, src_c[c] + (target[c] * keep + 127) / 255));
      }
      if (dst.bits_per_pixel != 32) {
        packed = Pack565(bgr[0], bgr[1], bgr[2]);
        std::memcpy(out + 2 * col, &packed, 2);
      }
    }
  }
}

}  // namespace cv::vidpump
