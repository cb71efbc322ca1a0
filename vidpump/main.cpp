#include "vidpump/startup.h"

int main(int argc, char** argv) { return cv::vidpump::VidpumpMain(argc, argv); }
