#pragma once
// The main window's five pages as the program links them: the page classes
// behind the window's view of them (WindowPages).
#include <memory>

#include "deskhost/ui/window_pages.h"

namespace cv::deskhost {

std::unique_ptr<ui::WindowPages> MakePageSet();

}  // namespace cv::deskhost
