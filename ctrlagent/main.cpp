/*
 * Passes argc and argv to CtrlagentMain and exits with its result.
 */
#include "ctrlagent/ctrlagent.h"

int main(int argc, char** argv) { return cv::ctrlagent::CtrlagentMain(argc, argv); }
