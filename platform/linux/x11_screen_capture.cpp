/*
 * Captures rectangles of the X root window into pixel buffers, and reads the pointer image through
 * XFixes. X11ScreenSource, made by ScreenSource::Open, works out the default visual's pixel layout
 * once. Unless that layout is little-endian TrueColor at 32-bit 8:8:8 or 16-bit 5:6:5, every grab
 * fails with ENOTSUP. Grab reads through a reusable MIT-SHM segment when the server offers one,
 * else with XGetImage, and Compose pads areas that leave the screen with black; the view it
 * returns points into buffers the source owns, which later grabs overwrite or replace. NewFrame
 * hands out frames backed by a segment the server writes into, which GrabInto fills without a copy
 * when the area lies on screen, else through Grab and a row copy. The screen size is cached
 * between calls and asked again when a read fails.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Xlib defines Status as a macro; ours is platform::Status.
#undef Status

#include "platform/linux/x11_connection.h"
#include "platform/screen_capture.h"

namespace cv::platform {
namespace {

// Bounds either side of a frame or grab; NewFrame and Grab return EINVAL beyond it, which keeps
// sizes modest: 16384 × 16384 at 4 bytes is 1 GiB.
constexpr int32_t kMaxSide = 16384;

// Lets a unique_ptr own an image from XGetImage; XDestroyImage frees the structure and its data
// together.
struct ImageDestroyer {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// One shared-memory image attached to the server. The segment is marked for
// removal as soon as both sides are attached, so nothing outlives the process.
class ShmImage {
 public:
  // XShmCreateImage runs first because its bytes_per_line sizes the segment, e.g. 1920 × 1080 at
  // 32 bpp with 7680-byte rows needs 8,294,400 bytes. shmid and shmaddr start at -1 so the
  // destructor, which runs on every early return, skips what was never made.
  static std::unique_ptr<ShmImage> Create(Display* display, Visual* visual, int depth, int width, int height) {
    auto shm = std::unique_ptr<ShmImage>(new ShmImage(display));
    shm->info_.shmid = -1;
    shm->info_.shmaddr = reinterpret_cast<char*>(-1);
    shm->image_ = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm->info_, width, height);
    if (!shm->image_) return nullptr;
    const size_t size = static_cast<size_t>(shm->image_->bytes_per_line) * shm->image_->height;
    shm->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm->info_.shmid < 0) return nullptr;
    shm->info_.shmaddr = static_cast<char*>(shmat(shm->info_.shmid, nullptr, 0));
    // shmat signals failure with (void*)-1; nothing is attached yet, so the segment is removed at
    // once.
    if (shm->info_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm->info_.shmid, IPC_RMID, nullptr);
      shm->info_.shmid = -1;
      return nullptr;
    }
    shm->image_->data = shm->info_.shmaddr;
    // XShmGetImage has the server write into the segment, so it must be attached writable.
    shm->info_.readOnly = False;
    {
      x11::XErrorTrap trap(display);
      XShmAttach(display, &shm->info_);
      // A refusal reported through the trap leaves attached_ false, and Create returns nullptr
      // after the cleanup below.
      shm->attached_ = trap.Error() == 0;
    }
    // Runs whether or not the attach worked, so a failed attach leaves no segment once the
    // destructor detaches.
    shmctl(shm->info_.shmid, IPC_RMID, nullptr);
    if (!shm->attached_) return nullptr;
    return shm;
  }

  // Each step is guarded so a half-built object from Create's early returns cleans up: first the
  // server's attachment, then the XImage with its data pointer cleared, then the local mapping.
  ~ShmImage() {
    if (attached_) {
      x11::XErrorTrap trap(display_);
      XShmDetach(display_, &info_);
    }
    if (image_) {
      image_->data = nullptr;  // the segment is not malloc'ed memory
      XDestroyImage(image_);
    }
    if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
  }

  XImage* image() const { return image_; }

 private:
  explicit ShmImage(Display* display) : display_(display) {}
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

// Owns a zeroed, tightly packed buffer: the stride is width times bytes per pixel, e.g. 100 × 50
// at 16 bpp gives a stride of 200 and 10,000 bytes.
class HeapFrame final : public CaptureFrame {
 public:
  HeapFrame(int32_t width, int32_t height, int32_t bits_per_pixel)
      : pixels_(static_cast<size_t>(width) * height * (bits_per_pixel / 8), 0) {
    Bind(pixels_.data(), width, height, width * (bits_per_pixel / 8), bits_per_pixel);
  }

 private:
  std::vector<uint8_t> pixels_;
};

// A frame the server writes into directly.
class SharedFrame final : public CaptureFrame {
 public:
  // The stride comes from the server-computed bytes_per_line, which may exceed width times bytes
  // per pixel.
  explicit SharedFrame(std::unique_ptr<ShmImage> shm, int32_t bits_per_pixel) : shm_(std::move(shm)) {
    XImage* image = shm_->image();
    Bind(reinterpret_cast<uint8_t*>(image->data), image->width, image->height, image->bytes_per_line, bits_per_pixel);
  }
  XImage* image() const { return shm_->image(); }

 private:
  std::unique_ptr<ShmImage> shm_;
};

class X11ScreenSource final : public ScreenSource {
 public:
  X11ScreenSource(x11::DisplayPtr display, bool allow_shm) : display_(std::move(display)) {
    Display* d = display_.get();
    const int screen = DefaultScreen(d);
    root_ = RootWindow(d, screen);
    visual_ = DefaultVisual(d, screen);
    depth_ = DefaultDepth(d, screen);
    // Must follow the visual_ and depth_ assignments, which SupportedBitsPerPixel reads.
    bits_per_pixel_ = SupportedBitsPerPixel();
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // Shared memory needs the caller's consent, the extension and a version reply; Read may still
    // turn it off later.
    use_shm_ = allow_shm && XShmQueryExtension(d) && XShmQueryVersion(d, &major, &minor, &pixmaps);
    int event_base = 0, error_base = 0;
    has_xfixes_ = XFixesQueryExtension(d, &event_base, &error_base);
    if (has_xfixes_) {
      // Tells the server which XFixes version this client speaks, as the extension expects before
      // its other requests.
      major = 2, minor = 0;
      XFixesQueryVersion(d, &major, &minor);
    }
  }

  int BitsPerPixel() override { return bits_per_pixel_; }

  Result<std::pair<int32_t, int32_t>> ScreenSize() override {
    Window root_return;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    x11::XErrorTrap trap(display_.get());
    if (!XGetGeometry(display_.get(), root_, &root_return, &x, &y, &width, &height, &border, &depth) ||
        trap.ErrorAfterReply() != 0) {
      return Result<std::pair<int32_t, int32_t>>::Error(EIO);
    }
    // Refreshes the cache that ScreenSizeFor relies on.
    known_size_ = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return known_size_;
  }

  bool UsesSharedMemory() const override { return use_shm_; }

  // A shared frame is made only when the requested depth matches the server's. For example, on a
  // 32 bpp server a request for 16 gets a heap frame, which GrabInto then rejects with ENOTSUP.
  Result<std::unique_ptr<CaptureFrame>> NewFrame(int32_t width, int32_t height, int32_t bits_per_pixel) override {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        (bits_per_pixel != 16 && bits_per_pixel != 32)) {
      return Result<std::unique_ptr<CaptureFrame>>::Error(EINVAL);
    }
    if (use_shm_ && bits_per_pixel == bits_per_pixel_) {
      auto shm = ShmImage::Create(display_.get(), visual_, depth_, width, height);
      if (shm) return std::unique_ptr<CaptureFrame>(new SharedFrame(std::move(shm), bits_per_pixel));
      // No segment to be had: ordinary memory, read with a copy.
    }
    return CaptureFrame::Allocate(width, height, bits_per_pixel);
  }

  Status GrabInto(CaptureFrame& frame, int32_t x, int32_t y) override {
    // A zero bits_per_pixel_ marks an unsupported layout; frames of another depth cannot be filled
    // either.
    if (bits_per_pixel_ == 0 || frame.bits_per_pixel() != bits_per_pixel_) return Status{ENOTSUP};
    // The direct path also needs use_shm_, which Read clears once shared memory is refused.
    if (auto* shared = dynamic_cast<SharedFrame*>(&frame); shared && use_shm_) {
      bool asked = false;
      auto screen = ScreenSizeFor(x, y, frame.width(), frame.height(), &asked);
      if (!screen) return Status{screen.error()};
      if (OnScreen(*screen, x, y, frame.width(), frame.height())) {
        x11::XErrorTrap trap(display_.get());
        const Bool read = XShmGetImage(display_.get(), root_, shared->image(), x, y, AllPlanes);
        if (read && trap.ErrorAfterReply() == 0) return Status{};
        // The size was just asked, so the failure cannot come from a stale cache.
        if (asked) return Status{EIO};
        // The screen may have shrunk since it was last asked.
        screen = ScreenSize();
        if (!screen) return Status{screen.error()};
        // The area still fits the fresh size, so the read failed for another reason; otherwise
        // Grab below composes onto black.
        if (OnScreen(*screen, x, y, frame.width(), frame.height())) return Status{EIO};
      }
    }
    // Partly off the screen, or not shared: read as Grab does, then copy.
    auto view = Grab(x, y, frame.width(), frame.height());
    if (!view) return Status{view.error()};
    // Only width times bytes per pixel is copied per row, because the frame's stride (shared
    // padding) and the view's stride (tight in Compose) may differ.
    const size_t row_bytes = static_cast<size_t>(frame.width()) * (bits_per_pixel_ / 8);
    for (int32_t row = 0; row < frame.height(); ++row) {
      std::memcpy(frame.data() + static_cast<size_t>(row) * frame.stride(),
                  view->data + static_cast<size_t>(row) * view->stride, row_bytes);
    }
    return Status{};
  }

  Result<ImageView> Grab(int32_t x, int32_t y, int32_t width, int32_t height) override {
    if (bits_per_pixel_ == 0) return Result<ImageView>::Error(ENOTSUP);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
      return Result<ImageView>::Error(EINVAL);
    }
    bool asked = false;
    auto screen = ScreenSizeFor(x, y, width, height, &asked);
    if (!screen) return Result<ImageView>::Error(screen.error());
    if (OnScreen(*screen, x, y, width, height)) {
      XImage* image = Read(x, y, width, height);
      // Only a cached size can be stale. If the fresh size still holds the area, the failure ends
      // in EIO below.
      if (!image && !asked) {
        // The screen may have shrunk since it was last asked.
        screen = ScreenSize();
        if (!screen) return Result<ImageView>::Error(screen.error());
        if (!OnScreen(*screen, x, y, width, height)) return Compose(x, y, width, height, *screen);
      }
      if (!image) return Result<ImageView>::Error(EIO);
      // Points into shm_ or plain_, and stays valid only until the next Read.
      return ImageView{reinterpret_cast<const uint8_t*>(image->data), width, height, image->bytes_per_line,
                       bits_per_pixel_};
    }
    return Compose(x, y, width, height, *screen);
  }

  // The area is clipped to the screen in 64-bit arithmetic, the rest is left black, and padded_ is
  // reused across calls. Example: x = -10, y = 0, 100 × 50 at 32 bpp on 1920 × 1080 gives left 0
  // and right 90, so 90 pixels per row land 40 bytes into 400-byte rows.
  Result<ImageView> Compose(int32_t x, int32_t y, int32_t width, int32_t height, std::pair<int32_t, int32_t> screen) {
    // The part of the area that lies on the screen.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, screen.first);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, screen.second);
    // Partly or wholly off the screen: compose onto black.
    const int32_t bytes = bits_per_pixel_ / 8;
    const int32_t stride = width * bytes;
    padded_.assign(static_cast<size_t>(stride) * height, 0);
    // With no overlap, e.g. x = 2000 on a 1920-wide screen (right 1920 < left 2000), the view is
    // all black.
    if (right > left && bottom > top) {
      const auto w = static_cast<int32_t>(right - left);
      const auto h = static_cast<int32_t>(bottom - top);
      XImage* image = Read(static_cast<int32_t>(left), static_cast<int32_t>(top), w, h);
      if (!image) return Result<ImageView>::Error(EIO);
      for (int32_t row = 0; row < h; ++row) {
        std::memcpy(padded_.data() + static_cast<size_t>(top - y + row) * stride + (left - x) * bytes,
                    image->data + static_cast<size_t>(row) * image->bytes_per_line, static_cast<size_t>(w) * bytes);
      }
    }
    return ImageView{padded_.data(), width, height, stride, bits_per_pixel_};
  }

  Result<CursorImage> Cursor() override {
    if (!has_xfixes_) return Result<CursorImage>::Error(ENOTSUP);
    x11::XErrorTrap trap(display_.get());
    XFixesCursorImage* image = XFixesGetCursorImage(display_.get());
    if (!image || trap.ErrorAfterReply() != 0) {
      // The image may arrive even when the trap reports an error; it is freed either way.
      if (image) XFree(image);
      return Result<CursorImage>::Error(EIO);
    }
    CursorImage cursor;
    cursor.x = image->x;
    cursor.y = image->y;
    cursor.xhot = image->xhot;
    cursor.yhot = image->yhot;
    cursor.width = image->width;
    cursor.height = image->height;
    // x and y give the pointer's position and xhot and yhot its hot spot; the pixels are width ×
    // height in row order.
    const size_t count = static_cast<size_t>(image->width) * image->height;
    cursor.argb.resize(count);
    // Xlib hands each 32-bit pixel over in an unsigned long.
    for (size_t i = 0; i < count; ++i) cursor.argb[i] = static_cast<uint32_t>(image->pixels[i] & 0xFFFFFFFFu);
    XFree(image);
    return cursor;
  }

 private:
  // Takes the bits per pixel listed for the default depth, then accepts only exact channel masks.
  // For example, a depth-24 format stored at 32 bpp with masks 0xFF0000/0xFF00/0xFF gives 32;
  // anything else gives 0.
  int SupportedBitsPerPixel() {
    Display* d = display_.get();
    int count = 0;
    int bpp = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth_) bpp = formats[i].bits_per_pixel;
    }
    if (formats) XFree(formats);
    if (ImageByteOrder(d) != LSBFirst || visual_->c_class != TrueColor) return 0;
    if (bpp == 32 && visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF) {
      return 32;
    }
    if (bpp == 16 && visual_->red_mask == 0xF800 && visual_->green_mask == 0x07E0 && visual_->blue_mask == 0x001F) {
      return 16;
    }
    return 0;
  }

  // The screen size for a grab of the area: the size last asked while the
  // area lies on it (one round trip less a frame; a read that then fails asks
  // again, as a mode change may have made the screen smaller), else asked now
  // (*asked = true), as the screen may have grown.
  Result<std::pair<int32_t, int32_t>> ScreenSizeFor(int32_t x, int32_t y, int32_t width, int32_t height, bool* asked) {
    // A first value above 0 means a size has been asked before.
    if (known_size_.first > 0 && OnScreen(known_size_, x, y, width, height)) return known_size_;
    *asked = true;
    return ScreenSize();
  }
  static bool OnScreen(std::pair<int32_t, int32_t> screen, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The sums are taken in 64 bits, so x + width near INT32_MAX cannot wrap into a false match.
    return x >= 0 && y >= 0 && int64_t{x} + width <= screen.first && int64_t{y} + height <= screen.second;
  }

  // Reads a rectangle that lies on the screen; the image stays ours.
  XImage* Read(int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* d = display_.get();
    if (use_shm_) {
      XImage* current = shm_ ? shm_->image() : nullptr;
      // The segment is kept while the size repeats and replaced when it changes.
      if (!current || current->width != width || current->height != height) {
        // The old segment goes first, so two are never held at once.
        shm_.reset();
        shm_ = ShmImage::Create(d, visual_, depth_, width, height);
      }
      if (shm_) {
        // A failure here is the area's (the screen shrank meanwhile), not
        // the segment's: the next grab tries again.
        x11::XErrorTrap trap(d);
        const Bool read = XShmGetImage(d, root_, shm_->image(), x, y, AllPlanes);
        return read && trap.ErrorAfterReply() == 0 ? shm_->image() : nullptr;
      }
      // Shared memory refused (a remote server, a full segment table):
      // from now on the plain request.
      use_shm_ = false;
    }
    x11::XErrorTrap trap(d);
    plain_.reset(
        XGetImage(d, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap));
    // On failure plain_ is emptied, so an earlier image is never returned as this read's.
    if (!plain_ || trap.ErrorAfterReply() != 0) {
      plain_.reset();
      return nullptr;
    }
    return plain_.get();
  }

  x11::DisplayPtr display_;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  // 0 when the visual's layout is not supported.
  int bits_per_pixel_ = 0;
  bool use_shm_ = false;
  bool has_xfixes_ = false;
  // {0, 0} until ScreenSize first succeeds.
  std::pair<int32_t, int32_t> known_size_{0, 0};
  // Grab's own segment, separate from those of shared frames.
  std::unique_ptr<ShmImage> shm_;
  ImagePtr plain_;
  // Backs the views Compose returns.
  std::vector<uint8_t> padded_;
};

}  // namespace

std::unique_ptr<CaptureFrame> CaptureFrame::Allocate(int32_t width, int32_t height, int32_t bits_per_pixel) {
  return std::make_unique<HeapFrame>(width, height, bits_per_pixel);
}

Result<std::unique_ptr<ScreenSource>> ScreenSource::Open(const std::string& display, bool allow_shm) {
  x11::DisplayPtr connection = x11::OpenDisplay(display);
  // ENODEV when no connection to the display can be made.
  if (!connection) return Result<std::unique_ptr<ScreenSource>>::Error(ENODEV);
  return std::unique_ptr<ScreenSource>(new X11ScreenSource(std::move(connection), allow_shm));
}

}  // namespace cv::platform
