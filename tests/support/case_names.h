#pragma once
// Names in the test list for the cases of a parameterised suite, from the
// text that describes each case ("binary odd size" -> "binary_odd_size").
#include <cctype>
#include <string>

namespace cv::test {

// The test list takes letters, digits and '_' only.
inline std::string CaseName(std::string text) {
  for (char& ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return text;
}

// For INSTANTIATE_TEST_SUITE_P: each case named after its `what`.
struct NameFromWhat {
  template <class Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.what);
  }
};

}  // namespace cv::test
