#pragma once
// SHA-1 (FIPS 180-1): the hash of the security password and of session ids.
#include <cstddef>
#include <cstdint>

namespace cv::deskhost {

inline constexpr size_t kSha1DigestSize = 20;

// The digest of `length` bytes at `data`, big-endian as the standard gives it.
// Keeps its state on the caller's stack: any thread may call.
void Sha1Digest(const uint8_t* data, size_t length, uint8_t digest[kSha1DigestSize]);

}  // namespace cv::deskhost
