#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/bubble_wnd.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimerEvent>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "platform/screen_edges.h"

namespace cv::ui {

namespace {
constexpr int kPicture = kArtBubblePicture;
constexpr qreal kOpacity = 200.0 / 255.0;
}  // namespace

CBubbleWnd::CBubbleWnd()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus),
      message_text_(LoadUiString(kStrIsControlling)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
}

CBubbleWnd::~CBubbleWnd() = default;

QPoint CBubbleWnd::RestingPlace(const QRect& work_area, const QSize& size) {
  return QPoint(work_area.x() + work_area.width() - size.width() - 5,
                work_area.y() + work_area.height() - size.height() - 5);
}

QRect CBubbleWnd::WorkArea() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Without a window manager no work area is known: the bubble keeps off
  // the edges that panels reserve, as a window manager would have it.
  if (QGuiApplication::platformName() == "xcb") {
    if (const auto free = platform::UnreservedScreenArea()) {
      const QRect unreserved(free->x, free->y, free->width, free->height);
      if (area.intersects(unreserved)) area &= unreserved;
    }
  }
  return area;
}

bool CBubbleWnd::CreateBubble(QWidget* owner, const PngStore* store) {
  if (!owner) return false;
  // 1-2. The window: 300 x 70, hidden, titled "Bubble".
  setWindowTitle("Bubble");
  QRect rect(0, 0, kWidth, kHeight);
  // 3-4. Drawn at 200/255 opacity, above every other window (the flags).
  setWindowOpacity(kOpacity);
  // 7. The owner's font at 12 points as a cell height (the text measures with it).
  font_ = owner->font();
  font_.setPixelSize(qRound(12.0 * logicalDpiY() / 72.0 * 0.83));
  // 5. Wide enough for the message text and 100 pixels.
  const int wanted = QFontMetrics(font_).horizontalAdvance(message_text_) + 100;
  if (wanted > kWidth) rect.setWidth(wanted);
  resize(rect.size());
  // 6. The app icon.
  setWindowIcon(AppIcon());
  // 8. Rounded corners (12 x 12 ellipses).
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect), 6, 6);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
  // 9. The picture.
  picture_ = store->image(kPicture);
  const Background page_background{kArtPageBackground, QPoint(0, 0), true};
  // 10. The close button at the right.
  if (!close_) {
    close_ = new PictureButton(this);
    close_->setObjectName(QString::number(kCloseButtonId));
    close_->SetPngStore(store);
    close_->SetFaces(kArtBubbleCloseHot, kArtBubbleCloseNormal, kArtBubbleClosePressed, kArtBubbleCloseNormal);
    close_->SetBackground(page_background);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setGeometry(QRect(QPoint(rect.right() + 1 - 32, 5), QPoint(rect.right() + 1 - 7 - 1, 30 - 1)));
    connect(close_, &QAbstractButton::clicked, this, [this] { OnClose(); });
  }
  // 11. The link line below the texts.
  if (!link_) {
    link_ = new CustomStatic(this);
    link_->setObjectName(QString::number(kLinkId));
    link_->SetPngStore(store);
    link_->SetTextColor(0xff0f69c4);
    link_->SetFontSize(9);
    link_->SetFontFamily("Tahoma");
    link_->SetBackground(page_background);
    link_->SetAlignment(Qt::AlignHCenter);
    link_->setGeometry(
        QRect(QPoint(60, 2 * rect.height() / 3), QPoint(rect.right() + 1 - 5 - 1, rect.bottom() + 1 - 5 - 1)));
    link_->SetRichText({TextRun{"Enter the Video Challenge Today!", QString(kMakerSite) + kLinkPath, 0xff0f69c4, {}}});
  }
  return true;
}

void CBubbleWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // 1-3. A white rounded box with a dark grey border of 2.
  const QRect box = rect().adjusted(0, 0, -1, -1);
  painter.setPen(QPen(QColor(0x51, 0x51, 0x51), 2));
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(box, 6, 6);
  painter.setFont(font_);
  painter.setPen(Qt::black);
  // 4. The picture at the left, vertically centred.
  int text_left = 10;
  if (!picture_.isNull()) {
    painter.drawImage(QPoint(10, (box.height() - picture_.height()) / 2), picture_);
    text_left = picture_.width();
  }
  // 5-6. The name in the top third, the message below it, both left of the
  // close button and the message above the link line, so neither runs under
  // them (the widening leaves the message 20 pixels to spare there).
  const int h = box.height();
  const int right = close_ ? close_->geometry().left() - 1 : box.right();
  const int link_top = link_ ? link_->geometry().top() : h;
  const QRect name_box(QPoint(text_left, 0), QPoint(right, h / 3));
  const QString name = painter.fontMetrics().elidedText(name_text_, Qt::ElideRight, name_box.width());
  painter.drawText(name_box, Qt::AlignCenter, name);
  painter.drawText(QRect(QPoint(text_left, h / 3), QPoint(right, link_top - 1)), Qt::AlignHCenter | Qt::AlignTop,
                   message_text_);
}

void CBubbleWnd::showEvent(QShowEvent*) { OnShowWindow(true); }
void CBubbleWnd::hideEvent(QHideEvent*) { OnShowWindow(false); }

void CBubbleWnd::OnShowWindow(bool show) {
  // Just below the work area; on a show it then slides up. The area is
  // looked up once a show, not at every step.
  work_area_ = WorkArea();
  const QRect work = work_area_;
  move(RestingPlace(work, size()).x(), work.y() + work.height());
  if (show) slide_timer_.start(kSlideMs, this);
}

void CBubbleWnd::timerEvent(QTimerEvent* event) {
  if (event->timerId() == slide_timer_.timerId()) {
    OnSlide();
  } else if (event->timerId() == show_timer_.timerId()) {
    // The bubble stays 15 seconds after it has arrived.
    if (++seconds_shown_ > kRestSeconds) {
      show_timer_.stop();
      seconds_shown_ = 0;
      hide();
    }
  }
}

void CBubbleWnd::OnSlide() {
  if (work_area_.isNull()) work_area_ = WorkArea();
  const QRect work = work_area_;
  const int x = RestingPlace(work, size()).x();
  const int bottom = work.y() + work.height();
  if (slide_offset_ == -1) slide_offset_ = height();
  move(x, bottom + slide_offset_ - height() - 5);
  slide_offset_ -= kSlideStep;
  if (slide_offset_ <= 0) {
    move(x, bottom - height() - 5);
    slide_offset_ = -1;
    slide_timer_.stop();
    show_timer_.start(1000, this);
  }
}

void CBubbleWnd::OnClose() {
  slide_timer_.stop();
  show_timer_.stop();
  seconds_shown_ = 0;
  slide_offset_ = -1;
  hide();
}

}  // namespace cv::ui
