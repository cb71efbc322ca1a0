#pragma once
// What the dispatch learns from the processor, behind a small interface so the
// choice of variant can be tested with made-up CPUID answers.
#include <cstdint>

#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/cpu_info.h"

namespace cv::imaging {

class CpuProbe {
 public:
  virtual ~CpuProbe() = default;
  virtual int32_t HasCpuid() const = 0;
  virtual CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  // Only asked when CPUID reports OSXSAVE.
  virtual uint64_t Xgetbv(uint32_t index) const = 0;
  // The CpuFeatureWord request; computed afresh here, cached by the hardware probe.
  virtual ImageStatus QueryFeatures(uint64_t* features, CpuidRegisters* regs) const;
};

// The real processor.
const CpuProbe& HardwareCpuProbe();

// Uncached feature word of a probe: 36 without CPUID, -8 when features is null.
ImageStatus QueryCpuFeaturesFrom(const CpuProbe& probe, uint64_t* features, CpuidRegisters* regs);

int32_t IsGenuineIntelFrom(const CpuProbe& probe);
int32_t CpuHasAvxStateFrom(const CpuProbe& probe);
// AVX2 (leaf 7 sub-leaf 0, EBX bit 5) with the AVX state saved by the
// operating system. Not part of the feature word: the kernels that use it
// check it themselves.
int32_t CpuHasAvx2From(const CpuProbe& probe);
// The same for the real processor, computed once.
bool CpuHasAvx2();
void CpuGetInfoFrom(const CpuProbe& probe, CpuInfo* info);
int32_t CpuCacheParameterFrom(const CpuProbe& probe, const CacheDescriptor* table);

// InitCpuDispatch's steps on the given probe; sets the process's variant.
ImageStatus InitCpuDispatchWith(const CpuProbe& probe);

}  // namespace cv::imaging
