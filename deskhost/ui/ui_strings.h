#pragma once
// deskhost's texts by number for the window, in the user's language.
#include <QString>
#include <cstdint>

#include "common/strings.h"

namespace cv::ui {

// The text of `id` in `language`; empty when the table has no such text.
QString LoadUiString(uint32_t id, UiLanguage language = UserLanguage());

}  // namespace cv::ui
