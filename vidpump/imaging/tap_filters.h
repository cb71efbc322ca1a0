#pragma once
// Weights of the many-tap interpolations: the cubic family (four taps, codes
// 4 to 7) and three-lobe Lanczos (six taps, code 16). A weight record holds
// one float per tap, tap 0 first; for a coordinate s with fraction t the taps
// lie at floor(s) - 1 .. floor(s) + 2 (cubic) or floor(s) - 2 .. floor(s) + 3.
#include <cstdint>

namespace cv::imaging {

// One record of four weights per fraction; count <= 0 writes nothing.
void CubicWeightsLagrange(const float* fractions, int32_t count, float* weights);
void CubicWeightsBSpline(const float* fractions, int32_t count, float* weights);
void CubicWeightsCatmullRom(const float* fractions, int32_t count, float* weights);
void CubicWeightsB05C03(const float* fractions, int32_t count, float* weights);

// L3(k / 100) for k = 0 .. 300, L3(x) = sinc(x) sinc(x / 3); entries 100, 200
// and 300 exactly 0.
const float* LanczosTable();

// One record of six normalised weights per fraction; count <= 0 writes nothing.
void LanczosWeights(const float* fractions, int32_t count, float* weights);

}  // namespace cv::imaging
