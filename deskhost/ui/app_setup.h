#pragma once
// Application start for deskhost's window and the font rules every control
// shares.
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QApplication;
class QTranslator;
class QPaintDevice;
class QWidget;

namespace cv::ui {

// The application name gives the window class ("<argv0>", "CorvantelVuruze")
// that a second copy looks for.
inline constexpr const char* kApplicationName = "CorvantelVuruze";

// Where fonts-wine keeps its Tahoma (not on fontconfig's path).
inline constexpr const char* kWineTahomaPath = "/usr/share/wine/fonts/tahoma.ttf";

// Before the QApplication exists: no device-pixel scaling, so windows keep
// their 96-DPI pixel sizes on any screen, and the application name.
void PrepareApplication();

// After the QApplication exists: loads Tahoma when fonts-wine is installed.
// Returns whether "Tahoma" is available afterwards.
bool LoadApplicationFonts(const QString& tahoma_path = kWineTahomaPath);

// After the QApplication exists: the toolkit's own texts (message-box
// buttons and the like) in the user's language, from the system's Qt
// translations (qt6-translations-l10n). The translator belongs to the
// application; null for English or when the system has none.
QTranslator* LoadToolkitTranslations();

// An installed family by name: the name itself, else Arial, else
// "MS Shell Dlg", else the default family.
QString ResolveFontFamily(const QString& wanted);

// The family of a control whose owner set none: Calibri, else the family of
// the widget's font, else "MS Shell Dlg 2", else the default family.
QString DefaultControlFamily(const QWidget* widget);

// GDI+ font styles as the owners give them.
enum FontStyle : int { kRegular = 0, kBold = 1, kItalic = 2 };

// A font of `points` at 96 DPI for drawing on `device`: points x 96 / the
// device's logical DPI, so its pixel size is the same on every screen.
QFont MakeFont(const QString& family, qreal points, int style, const QPaintDevice& device);

// MakeFont at `points`, or smaller in half-point steps down to 6 points
// until `text` laid out in `layout` with `flags` needs no more than `room`:
// a label that fits reads better than one cut at its ends.
QFont FittingFont(const QString& family, qreal points, int style, const QPaintDevice& device, const QRect& layout,
                  int flags, const QString& text, const QSize& room);

// The dialogs' template font: "points" at 96 DPI as a pixel height,
// -(points x 96 / 72 + 0.5): Tahoma 8 is 11 pixels high.
QFont TemplateFont(const QString& face, int points, int weight, bool italic);

}  // namespace cv::ui
