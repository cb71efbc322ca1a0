// Draws deskhost's pictures (the PNG files in deskhost/ui/png) from code, so
// the art can be changed and drawn again:  cv_draw_pictures <directory>
// Faces of one control differ at their centre pixel; the tests tell the faces
// apart by it.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

QString g_dir;

bool Save(const QString& name, const QImage& image) {
  const QString path = g_dir + "/" + name + ".png";
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QImage Draw(int w, int h, const std::function<void(QPainter&)>& paint) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p);
  return image;
}

// A rounded, vertically shaded face with a one-pixel border.
QImage Face(int w, int h, QColor fill, QColor border, qreal radius) {
  return Draw(w, h, [&](QPainter& p) {
    QLinearGradient shade(0, 0, 0, h);
    shade.setColorAt(0, fill.lighter(118));
    shade.setColorAt(0.5, fill);
    shade.setColorAt(1, fill.darker(112));
    p.setPen(QPen(border, 1));
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
  });
}

// A tab: square at the bottom, rounded at the top on the given sides.
QImage Tab(QColor fill, QColor border, bool roundLeft, bool roundRight) {
  const int w = 99, h = 29;
  return Draw(w, h, [&](QPainter& p) {
    const qreal r = 6;
    QPainterPath path;
    path.moveTo(0.5, h);
    if (roundLeft) {
      path.lineTo(0.5, r);
      path.quadTo(0.5, 0.5, r, 0.5);
    } else {
      path.lineTo(0.5, 0.5);
    }
    if (roundRight) {
      path.lineTo(w - r, 0.5);
      path.quadTo(w - 0.5, 0.5, w - 0.5, r);
    } else {
      path.lineTo(w - 0.5, 0.5);
    }
    path.lineTo(w - 0.5, h);
    path.closeSubpath();
    QLinearGradient shade(0, 0, 0, h);
    shade.setColorAt(0, fill.lighter(112));
    shade.setColorAt(1, fill);
    p.setPen(QPen(border, 1));
    p.setBrush(shade);
    p.drawPath(path);
  });
}

QImage CheckBox(QColor fill, QColor border, bool checked) {
  return Draw(19, 19, [&](QPainter& p) {
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1.5, 1.5, 16, 16), 3, 3);
    if (checked) {
      // Kept off the centre pixel, which shows the fill.
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      QPainterPath tick;
      tick.moveTo(4.5, 10.5);
      tick.lineTo(7.8, 14.0);
      tick.lineTo(14.5, 4.5);
      p.drawPath(tick);
    }
  });
}

QImage Cross(int size, QColor background, QColor stroke, qreal inset) {
  return Draw(size, size, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setPen(QPen(stroke, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
    p.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
  });
}

// A tablet with a screen; used by the icons and the bubble.
void Tablet(QPainter& p, QRectF r, QColor body, QColor screen) {
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  const qreal radius = r.width() * 0.12;
  p.drawRoundedRect(r, radius, radius);
  const qreal m = r.width() * 0.12;
  p.setBrush(screen);
  p.drawRect(r.adjusted(m, m * 1.2, -m, -m * 1.8));
}

QImage Icon(int size, QColor background, QColor screen) {
  return Draw(size, size, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    Tablet(p, QRectF(size * 0.22, size * 0.14, size * 0.56, size * 0.72), QColor(0xF4, 0xF6, 0xF8), screen);
  });
}

QImage MainBackground() {
  const int w = 505, h = 365;
  return Draw(w, h, [&](QPainter& p) {
    // Whole window: light grey, corners cut with radius 6.
    p.setPen(QPen(QColor(0x8C, 0x99, 0xA8), 1));
    p.setBrush(QColor(0xE4, 0xE9, 0xEF));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    // Caption band, y 0-33.
    QLinearGradient band(0, 0, 0, 34);
    band.setColorAt(0, QColor(0xFA, 0xFB, 0xFC));
    band.setColorAt(1, QColor(0xD8, 0xDF, 0xE7));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(1, 1, w - 2, 33), 5, 5);
    p.drawRect(QRectF(1, 20, w - 2, 14));
    p.setPen(QPen(QColor(0xB4, 0xBE, 0xC9), 1));
    p.drawLine(QPointF(1, 34.5), QPointF(w - 1, 34.5));
    // Tab strip, y 36-64, and the line the tabs stand on.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD3, 0xDB, 0xE4));
    p.drawRect(QRectF(1, 36, w - 2, 29));
    p.setBrush(QColor(0x2F, 0x6D, 0xB0));
    p.drawRect(QRectF(1, 64, w - 2, 3));
    // Frame round the page area (2-504, 75-366).
    p.setPen(QPen(QColor(0x9A, 0xA8, 0xB8), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 74.5, w - 3, h - 76));
  });
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: cv_draw_pictures <directory>\n");
    return 1;
  }
  g_dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_dir);
  bool ok = true;
  const auto save = [&](int id, const QImage& image) { ok = Save(QString::number(id), image) && ok; };

  // 128: the application icon at three sizes.
  for (int size : {16, 32, 48})
    ok = Save(QString("128-%1").arg(size), Icon(size, QColor(0x2F, 0x6D, 0xB0), QColor(0x3C, 0x7C, 0xC0))) && ok;

  // General button: normal, disabled, hot, pressed (dark, for a white label).
  const QColor buttonBorder(0x1A, 0x35, 0x55);
  save(129, Face(100, 29, QColor(0x2B, 0x5A, 0x8C), buttonBorder, 4));
  save(130, Face(100, 29, QColor(0x8E, 0x96, 0xA0), QColor(0x70, 0x78, 0x80), 4));
  save(131, Face(100, 29, QColor(0x3D, 0x80, 0xC6), buttonBorder, 4));
  save(132, Face(100, 29, QColor(0x1B, 0x3D, 0x62), buttonBorder, 4));
  // Caption Close and Minimize: normal, disabled, hot, pressed.
  save(133, Face(37, 27, QColor(0xA8, 0x44, 0x44), QColor(0x70, 0x28, 0x28), 4));
  save(134, Face(37, 27, QColor(0xA6, 0xA6, 0xA6), QColor(0x80, 0x80, 0x80), 4));
  save(135, Face(37, 27, QColor(0xD6, 0x52, 0x52), QColor(0x70, 0x28, 0x28), 4));
  save(136, Face(37, 27, QColor(0x7A, 0x26, 0x26), QColor(0x50, 0x18, 0x18), 4));
  save(137, Face(35, 27, QColor(0x4A, 0x68, 0x88), QColor(0x2C, 0x40, 0x56), 4));
  save(138, Face(35, 27, QColor(0xB0, 0xB0, 0xB0), QColor(0x88, 0x88, 0x88), 4));
  save(139, Face(35, 27, QColor(0x5E, 0x88, 0xB4), QColor(0x2C, 0x40, 0x56), 4));
  save(140, Face(35, 27, QColor(0x30, 0x48, 0x62), QColor(0x20, 0x30, 0x40), 4));
  save(141, MainBackground());
  save(142, Draw(503, 1, [](QPainter& p) { p.fillRect(0, 0, 503, 1, QColor(0xC8, 0xCE, 0xD6)); }));
  // Tabs: pressed, normal, disabled, hot; middle, left (Status), right (About).
  const QColor tabBorder(0x8C, 0x99, 0xA8);
  const QColor tabPressed(0x2F, 0x6D, 0xB0), tabNormal(0xEC, 0xF0, 0xF4), tabDisabled(0xD9, 0xDC, 0xE0),
      tabHot(0x3F, 0x7C, 0xC0);
  int id = 143;
  for (auto [left, right] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    save(id++, Tab(tabPressed, tabBorder, left, right));
    save(id++, Tab(tabNormal, tabBorder, left, right));
    save(id++, Tab(tabDisabled, tabBorder, left, right));
    save(id++, Tab(tabHot, tabBorder, left, right));
  }
  save(155, Draw(503, 298, [](QPainter& p) { p.fillRect(0, 0, 503, 298, Qt::white); }));
  // Check box: unchecked hot, checked normal, checked disabled, checked hot,
  // unchecked normal, unchecked disabled.
  const QColor boxBorder(0x6A, 0x7A, 0x8C);
  save(156, CheckBox(QColor(0xD6, 0xE8, 0xFA), QColor(0x2F, 0x6D, 0xB0), false));
  save(157, CheckBox(QColor(0x2F, 0x6D, 0xB0), QColor(0x1A, 0x35, 0x55), true));
  save(158, CheckBox(QColor(0xA8, 0xA8, 0xA8), QColor(0x90, 0x90, 0x90), true));
  save(159, CheckBox(QColor(0x4F, 0x8A, 0xC8), QColor(0x1A, 0x35, 0x55), true));
  save(160, CheckBox(QColor(0xFF, 0xFF, 0xFF), boxBorder, false));
  save(161, CheckBox(QColor(0xE6, 0xE6, 0xE6), QColor(0xB8, 0xB8, 0xB8), false));
  // Accepted / refused.
  save(162, Draw(25, 25, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0x6A, 0xB7, 0x02));
         p.drawEllipse(QRectF(0.5, 0.5, 24, 24));
         p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.setBrush(Qt::NoBrush);
         QPainterPath tick;
         tick.moveTo(6.5, 13);
         tick.lineTo(10.5, 17.5);
         tick.lineTo(18.5, 7.5);
         p.drawPath(tick);
       }));
  save(163, Cross(25, QColor(0xE0, 0x20, 0x20), Qt::white, 7.5));
  // Edit frame: dark inside, for white text.
  save(164, Draw(213, 30, [](QPainter& p) {
         p.setPen(QPen(QColor(0x7A, 0x8A, 0x9A), 1));
         p.setBrush(QColor(55, 55, 55));
         p.drawRoundedRect(QRectF(0.5, 0.5, 212, 29), 4, 4);
       }));
  // Tray: viewer connected, server off, server on.
  save(165, Icon(32, QColor(0x4C, 0x9A, 0x10), QColor(0x6A, 0xB7, 0x02)));
  save(166, Icon(32, QColor(0x80, 0x86, 0x8E), QColor(0x9A, 0xA0, 0xA8)));
  save(168, Icon(32, QColor(0x2F, 0x6D, 0xB0), QColor(0x3C, 0x7C, 0xC0)));
  // Bubble picture.
  save(169, Draw(48, 48, [](QPainter& p) {
         Tablet(p, QRectF(8, 2, 32, 44), QColor(0x3A, 0x44, 0x50), QColor(0x56, 0x90, 0xCE));
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0x6A, 0xB7, 0x02));
         p.drawEllipse(QRectF(30, 30, 16, 16));
       }));
  // Bubble close: pressed, hot, normal; the cross itself differs in colour.
  save(170, Cross(25, QColor(0x7A, 0x26, 0x26), QColor(0xF0, 0xC8, 0xC8), 8));
  save(171, Cross(25, QColor(0xD6, 0x52, 0x52), QColor(0xFF, 0xFF, 0xFF), 8));
  save(172, Cross(25, QColor(0xD0, 0xD4, 0xD8), QColor(0x60, 0x66, 0x6C), 8));
  // Status page's "Get the app" band.
  save(173, Draw(464, 39, [](QPainter& p) {
         p.setPen(QPen(QColor(0xB8, 0xCF, 0xE8), 1));
         p.setBrush(QColor(0xE6, 0xF0, 0xFA));
         p.drawRoundedRect(QRectF(0.5, 0.5, 463, 38), 6, 6);
       }));
  // Busy: a ring of dots, darkest at the top.
  save(174, Draw(25, 25, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.translate(12.5, 12.5);
         for (int i = 0; i < 8; ++i) {
           p.setBrush(QColor(0x2F, 0x6D, 0xB0, 255 - i * 26));
           p.drawEllipse(QPointF(0, -8.5), 2.6, 2.6);
           p.rotate(45);
         }
       }));
  return ok ? 0 : 1;
}
