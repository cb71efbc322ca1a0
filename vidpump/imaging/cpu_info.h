#pragma once
// Processor queries of the image primitives' library. The dispatch uses only
// the feature word (CpuHasAvxState feeds its AVX-state bit); the rest are
// offered for callers that want them. All return 0 on a processor without CPUID.
#include <cstdint>

namespace cv::imaging {

// In this order, all int32.
struct CpuInfo {
  int32_t family;       // leaf 1 EAX bits 8-11
  int32_t stepping;     // bits 0-3
  int32_t model;        // bits 4-7
  int32_t type;         // bits 12-13
  int32_t featuresEdx;  // leaf 1 EDX
  int32_t leaf2Eax;
  int32_t leaf2Edx;
  int32_t mmx;
  int32_t reserved;  // never written
  int32_t sse;
  int32_t sse2;
  int32_t hyperThreading;
  int32_t sse3;
  int32_t intel64;
  int32_t ssse3;
  int32_t coresPerPackage;
  int32_t sse41;
  int32_t sse42;
  int32_t extendedFamily;  // bits 20-27
  int32_t extendedModel;   // bits 16-19
  int32_t movbe;
  int32_t avx;      // leaf 1 ECX bit 28
  int32_t osxsave;  // leaf 1 ECX bit 27
};

// One entry of a CPUID leaf 2 look-up table; the table ends with descriptor 0.
struct CacheDescriptor {
  uint32_t descriptor;
  int32_t value;
};

uint32_t CpuMaxBasicLeaf();
int32_t CpuHasTsc();
int32_t CpuHasMmx();
int32_t CpuHasSse();
int32_t CpuHasSse2();
int32_t CpuHasHyperThreading();
int32_t CpuHasSse3();
int32_t CpuHasSsse3();
int32_t CpuHasSse41();
int32_t CpuHasSse42();
int32_t CpuHasMovbe();
int32_t CpuHasAvxState();
int32_t CpuCoresPerPackage();
int32_t CpuHasIntel64();
void CpuGetInfo(CpuInfo* info);
uint64_t CpuReadTsc();
int32_t CpuHasDaz();
// The value of the first entry whose descriptor CPUID leaf 2 reports, else -1.
int32_t CpuCacheParameter(const CacheDescriptor* table);
// 1 when the cached feature word has a bit of mask set.
int32_t CpuFeatureTest(uint64_t mask);

}  // namespace cv::imaging
