#pragma once
// What the pages share: how their texts, buttons and edits are dressed, the
// printf-style texts of the string table filled in, the product's web site.
#include <QPoint>
#include <QString>
#include <initializer_list>

#include "common/strings.h"
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/background.h"

class QWidget;

namespace cv::ui {

class CustomStatic;
class PictureButton;
class PictureEdit;

// The product's web site; the pages link to pages below it.
inline constexpr const char* kProductSite = "https://vuruze.example.com";

inline constexpr QRgb kBodyText = 0xFF515151;
inline constexpr QRgb kDarkText = 0xFF202020;
inline constexpr QRgb kLinkText = 0xFF0F69C4;
inline constexpr QRgb kSuccessText = 0xFF6AB702;
inline constexpr QRgb kErrorText = 0xFFFF0000;
inline constexpr QRgb kGreyText = 0xFF808080;

// Page pictures.
inline constexpr int kPagePicture = kArtPageBackground;
inline constexpr int kAcceptedPicture = kArtAccepted;
inline constexpr int kRefusedPicture = kArtRefused;
inline constexpr int kBusyPicture = kArtBusy;
inline constexpr int kEditFramePicture = kArtEditFrame;

// The page picture behind statics, seen from the page's (2, 0).
inline const Background kStaticBackground{kPagePicture, QPoint(2, 0), false};

// A text of the string table in the user's language with its %d and %s
// filled in order by `args`; a placeholder without an argument stays.
QString FormatUiString(uint32_t id, std::initializer_list<QString> args);

// A static's look: colour, Tahoma (Arial when missing) at `points`,
// alignment, and the page picture behind it.
void DressStatic(CustomStatic& control, QRgb color, qreal points, Qt::Alignment alignment = Qt::AlignLeft,
                 const Background& background = kStaticBackground);

// The general button faces (the kArtButton pictures)
// on the page picture, Tahoma at `points`.
void DressButton(PictureButton& button, qreal points);

// An edit on the dark frame picture over the page picture, white text.
void DressEdit(PictureEdit& edit, qreal points, int max_length, int left_margin, int right_margin);

// The user's language (by the environment).
inline UiLanguage PageLanguage() { return UserLanguage(); }

}  // namespace cv::ui
