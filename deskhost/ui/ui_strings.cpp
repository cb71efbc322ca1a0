/*
 * Converts the table's UTF-8 text; an id the table lacks gives an empty string.
 */
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {

QString LoadUiString(uint32_t id, UiLanguage language) {
  const char* text = LoadTableString(DeskhostStringTable(), id, language);
  return text ? QString::fromUtf8(text) : QString();
}

}  // namespace cv::ui
