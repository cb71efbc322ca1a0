#pragma once
// Errors inside the platform layer are values: an errno-style code beside the
// result, never an exception.
#include <cerrno>
#include <optional>
#include <utility>

namespace cv::platform {

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result Error(int err) {
    Result r;
    r.error_ = err ? err : EIO;
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  int error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Result() = default;
  std::optional<T> value_;
  int error_ = 0;
};

// Status of an operation that yields nothing: 0 is success, else an errno value.
struct Status {
  int error = 0;
  bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
};

}  // namespace cv::platform
