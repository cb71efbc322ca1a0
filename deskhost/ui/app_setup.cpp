/*
 * Prepares the Qt application before and after the QApplication exists and supplies the font
 * helpers the controls share. PrepareApplication has to run before the application is built; the
 * loaders need it to exist. The font helpers pick installed families through fixed fallback chains
 * and convert sizes so text keeps the pixel size it has at 96 DPI.
 */
#include "deskhost/ui/app_setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QPaintDevice>
#include <QTranslator>
#include <QWidget>

#include "common/strings.h"

namespace cv::ui {

void PrepareApplication() {
  // Set before the QApplication reads its environment; later it would have no effect.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication::setApplicationName(kApplicationName);
}

bool LoadApplicationFonts(const QString& tahoma_path) {
  // Adds the file only when Tahoma is not already known; the final check covers both paths, and
  // the add's own result is not used.
  if (!QFontDatabase::hasFamily("Tahoma") && QFile::exists(tahoma_path)) QFontDatabase::addApplicationFont(tahoma_path);
  return QFontDatabase::hasFamily("Tahoma");
}

QTranslator* LoadToolkitTranslations() {
  // Indexed by UserLanguage(); the null first entry means no toolkit translator is loaded.
  static constexpr const char* kLocales[kUiLanguageCount] = {nullptr, "de", "fr",    "it",   "es",
                                                             "ja",    "ko", "zh_CN", "zh_TW"};
  // The language our own texts use, so the toolkit's buttons match them.
  const char* locale = kLocales[static_cast<size_t>(UserLanguage())];
  if (!locale || !QCoreApplication::instance()) return nullptr;
  // Parented to the application instance so it is destroyed with it; on failure it is deleted
  // here.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Looks for e.g. qtbase_de in Qt's translations directory.
  if (!translator->load(QString("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

QString ResolveFontFamily(const QString& wanted) {
  // An empty `wanted` is skipped and the chain goes on to Arial.
  for (const QString& family : {wanted, QString("Arial"), QString("MS Shell Dlg")}) {
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) return family;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString DefaultControlFamily(const QWidget* widget) {
  if (QFontDatabase::hasFamily("Calibri")) return "Calibri";
  if (widget && QFontDatabase::hasFamily(widget->font().family())) return widget->font().family();
  if (QFontDatabase::hasFamily("MS Shell Dlg 2")) return "MS Shell Dlg 2";
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont MakeFont(const QString& family, qreal points, int style, const QPaintDevice& device) {
  QFont font(family);
  // A device reporting no DPI counts as 96.
  const int dpi = device.logicalDpiX() > 0 ? device.logicalDpiX() : 96;
  // E.g. 9 points on a 120-DPI device gives 9 x 96 / 120 = 7.2 points; zero or negative points
  // give 1.0.
  font.setPointSizeF(points > 0 ? points * 96.0 / dpi : 1.0);
  font.setBold((style & kBold) != 0);
  font.setItalic((style & kItalic) != 0);
  return font;
}

QFont FittingFont(const QString& family, qreal points, int style, const QPaintDevice& device, const QRect& layout,
                  int flags, const QString& text, const QSize& room) {
  constexpr qreal kSmallest = 6.0;
  QFont font = MakeFont(family, points, style, device);
  // Each pass measures the current font and only then steps half a point down, so with 8 points
  // the sizes tried are 8, 7.5 ... 6.5 and 6.0 is returned unmeasured; below 6.5 the loop never
  // runs and `points` is kept as given.
  for (qreal smaller = points - 0.5; smaller >= kSmallest; smaller -= 0.5) {
    const QRect needed = QFontMetrics(font, &device).boundingRect(layout, flags, text);
    if (needed.width() <= room.width() && needed.height() <= room.height()) break;
    font = MakeFont(family, smaller, style, device);
  }
  return font;
}

QFont TemplateFont(const QString& face, int points, int weight, bool italic) {
  QFont font(ResolveFontFamily(face));
  // Rounded pixel height: 8 points gives 8 x 96 / 72 = 10.67, plus 0.5, truncated to 11.
  font.setPixelSize(static_cast<int>(points * 96.0 / 72.0 + 0.5));
  // Windows weights (100-900) are Qt's weights since Qt 6.
  font.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : 400));
  font.setItalic(italic);
  return font;
}

}  // namespace cv::ui
