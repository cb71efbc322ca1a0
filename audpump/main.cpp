/*
 * Passes argc and argv to AudpumpMain, returning its result.
 */
#include "audpump/startup.h"

int main(int argc, char** argv) { return cv::audpump::AudpumpMain(argc, argv); }
