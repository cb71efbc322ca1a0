// CPUID-based queries and the feature word.
#include "vidpump/imaging/cpu_probe.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// This is left undefined on other targets, where #if reads it as 0, so every query there takes its
// fallback and reports 0.
#define CV_IMAGING_X86 1
#endif

namespace cv::imaging {
namespace {

// Software can toggle EFLAGS bit 21 (ID) only on a processor that implements CPUID.
constexpr uint32_t kEflagsId = 1u << 21;

inline bool Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

class HardwareProbe final : public CpuProbe {
 public:
  int32_t HasCpuid() const override {
#if CV_IMAGING_X86
    // Flips the ID bit, reads EFLAGS back and then restores the original value. If the bit differs
    // between the two reads, the flip stuck and CPUID exists.
    const auto before = __readeflags();
    __writeeflags(before ^ kEflagsId);
    const auto after = __readeflags();
    __writeeflags(before);
    return ((before ^ after) & kEflagsId) ? 1 : 0;
#else
    return 0;
#endif
  }

  CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    // Zero-initialised, so targets without CPUID get an all-zero answer.
    CpuidRegisters r{};
#if CV_IMAGING_X86
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
  }

  uint64_t Xgetbv(uint32_t index) const override {
#if CV_IMAGING_X86
    uint32_t lo = 0, hi = 0;
    // Raw encoding: the instruction needs no compiler target flag this way.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(index));
    // XGETBV returns the high half of the register in EDX and the low half in EAX.
    return (static_cast<uint64_t>(hi) << 32) | lo;
#else
    (void)index;
    return 0;
#endif
  }

  // The word is computed once for the process; CPUID does not change.
  ImageStatus QueryFeatures(uint64_t* features, CpuidRegisters* regs) const override {
    // The CPUID check comes before the null check, so a null features pointer on a processor
    // without CPUID reports kStatusNoCpuid.
    if (!HasCpuid()) return kStatusNoCpuid;
    if (features == nullptr) return kStatusNullPointer;
    // A function-local static is initialised once per process, thread-safely, by whichever call
    // comes first. The inner status is not checked: HasCpuid was already true and &c.word is never
    // null.
    static const Cached cached = [this] {
      Cached c{};
      QueryCpuFeaturesFrom(*static_cast<const CpuProbe*>(this), &c.word, &c.leaf1);
      return c;
    }();
    *features = cached.word;
    if (regs != nullptr) *regs = cached.leaf1;
    return kStatusOk;
  }

 private:
  struct Cached {
    uint64_t word;
    CpuidRegisters leaf1;
  };
};

// EAX of leaf 0 holds the highest basic leaf. It is 0 without CPUID, which makes every leaf-gated
// helper below fall back.
uint32_t MaxBasicLeaf(const CpuProbe& p) { return p.HasCpuid() ? p.Cpuid(0, 0).eax : 0; }

// Leaf 1, or all zero when the processor cannot answer it.
CpuidRegisters Leaf1(const CpuProbe& p) {
  if (MaxBasicLeaf(p) < 1) return CpuidRegisters{};
  return p.Cpuid(1, 0);
}

// Each call runs CPUID afresh; nothing is cached. The bool is turned into 0 or 1.
int32_t Leaf1EdxBit(int bit) { return Bit(Leaf1(HardwareCpuProbe()).edx, bit) ? 1 : 0; }
int32_t Leaf1EcxBit(int bit) { return Bit(Leaf1(HardwareCpuProbe()).ecx, bit) ? 1 : 0; }

int32_t HasHyperThreadingFrom(const CpuProbe& p) {
  const CpuidRegisters r = Leaf1(p);
  // EDX bit 28 is the multi-threading flag, and EBX bits 16-23 count logical processor IDs per
  // package. Both must hold, so a count of 1 gives 0 even when the flag is set.
  return (Bit(r.edx, 28) && ((r.ebx >> 16) & 0xFF) > 1) ? 1 : 0;
}

int32_t CoresPerPackageFrom(const CpuProbe& p) {
  // Without leaf 4, one core is assumed.
  if (MaxBasicLeaf(p) < 4) return 1;
  // EAX bits 26-31 of leaf 4 sub-leaf 0 hold the core count minus one, e.g. a field of 7 gives 8.
  return static_cast<int32_t>((p.Cpuid(4, 0).eax >> 26) & 0x3F) + 1;
}

int32_t HasIntel64From(const CpuProbe& p) {
  // Extended leaf 0x80000000 reports the highest extended leaf. Leaf 0x80000001 is read only when
  // it exists; its EDX bit 29 is the 64-bit mode flag.
  if (!p.HasCpuid() || p.Cpuid(0x80000000u, 0).eax < 0x80000001u) return 0;
  return Bit(p.Cpuid(0x80000001u, 0).edx, 29) ? 1 : 0;
}

}  // namespace

// This is the uncached base behaviour, so a made-up probe answers each request from its current
// CPUID values.
ImageStatus CpuProbe::QueryFeatures(uint64_t* features, CpuidRegisters* regs) const {
  return QueryCpuFeaturesFrom(*this, features, regs);
}

const CpuProbe& HardwareCpuProbe() {
  static const HardwareProbe probe;
  return probe;
}

ImageStatus QueryCpuFeaturesFrom(const CpuProbe& probe, uint64_t* features, CpuidRegisters* regs) {
  if (!probe.HasCpuid()) return kStatusNoCpuid;
  if (features == nullptr) return kStatusNullPointer;
  const CpuidRegisters r = probe.Cpuid(1, 0);
  uint64_t word = 0;
  if (Bit(r.edx, 23)) word |= kCpuFeatureMmx;
  if (Bit(r.edx, 25)) word |= kCpuFeatureSse;
  if (Bit(r.edx, 26)) word |= kCpuFeatureSse2;
  if (Bit(r.ecx, 0)) word |= kCpuFeatureSse3;
  if (Bit(r.ecx, 9)) word |= kCpuFeatureSsse3;
  if (Bit(r.ecx, 22)) word |= kCpuFeatureMovbe;
  if (Bit(r.ecx, 19)) word |= kCpuFeatureSse41;
  if (Bit(r.ecx, 20)) word |= kCpuFeatureSse42;
  if (Bit(r.ecx, 28)) word |= kCpuFeatureAvx;
  // The AVX-state bit needs the operating-system check, so it comes from CpuHasAvxStateFrom, which
  // makes its own leaf-1 query.
  if (CpuHasAvxStateFrom(probe)) word |= kCpuFeatureAvxState;
  if (Bit(r.ecx, 25)) word |= kCpuFeatureAes;
  if (Bit(r.ecx, 1)) word |= kCpuFeaturePclmulqdq;
  *features = word;
  // regs receives leaf 1 exactly as it was read.
  if (regs != nullptr) *regs = r;
  return kStatusOk;
}

int32_t IsGenuineIntelFrom(const CpuProbe& probe) {
  if (!probe.HasCpuid()) return 0;
  const CpuidRegisters r = probe.Cpuid(0, 0);
  char vendor[12];
  // CPUID leaf 0 spells the vendor across EBX, EDX and ECX in that order. The 12 bytes are
  // compared without a terminator.
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

int32_t CpuHasAvxStateFrom(const CpuProbe& probe) {
  const CpuidRegisters r = Leaf1(probe);
  // XGETBV faults unless OSXSAVE is set, so it is asked only then.
  if (!Bit(r.ecx, 27) || !Bit(r.ecx, 28)) return 0;
  // XCR0 bits 1 and 2 mark SSE and AVX register state as enabled by the operating system. Both are
  // needed, so a value of 0x2 alone gives 0.
  return (probe.Xgetbv(0) & 0x6) == 0x6 ? 1 : 0;
}

int32_t CpuHasAvx2From(const CpuProbe& probe) {
  // Leaf 7 is read only when it exists and the AVX-state check has passed.
  if (!CpuHasAvxStateFrom(probe) || MaxBasicLeaf(probe) < 7) return 0;
  return Bit(probe.Cpuid(7, 0).ebx, 5) ? 1 : 0;
}

bool CpuHasAvx2() {
  // Computed once per process; later calls return the stored result.
  static const bool has = CpuHasAvx2From(HardwareCpuProbe()) != 0;
  return has;
}

void CpuGetInfoFrom(const CpuProbe& p, CpuInfo* info) {
  // info stays untouched when it is null or there is no CPUID. The reserved field keeps whatever
  // the caller put there.
  if (info == nullptr || !p.HasCpuid()) return;
  const CpuidRegisters r = Leaf1(p);
  CpuidRegisters leaf2{};
  // Leaf 2 stays all zero when the processor cannot answer it.
  if (MaxBasicLeaf(p) >= 2) leaf2 = p.Cpuid(2, 0);
  info->family = static_cast<int32_t>((r.eax >> 8) & 0xF);
  info->stepping = static_cast<int32_t>(r.eax & 0xF);
  info->model = static_cast<int32_t>((r.eax >> 4) & 0xF);
  info->type = static_cast<int32_t>((r.eax >> 12) & 0x3);
  info->featuresEdx = static_cast<int32_t>(r.edx);
  info->leaf2Eax = static_cast<int32_t>(leaf2.eax);
  info->leaf2Edx = static_cast<int32_t>(leaf2.edx);
  info->mmx = Bit(r.edx, 23);
  info->sse = Bit(r.edx, 25);
  info->sse2 = Bit(r.edx, 26);
  info->hyperThreading = HasHyperThreadingFrom(p);
  info->sse3 = Bit(r.ecx, 0);
  info->intel64 = HasIntel64From(p);
  info->ssse3 = Bit(r.ecx, 9);
  info->coresPerPackage = CoresPerPackageFrom(p);
  info->sse41 = Bit(r.ecx, 19);
  info->sse42 = Bit(r.ecx, 20);
  // The extended fields are stored raw and are not combined with family or model.
  info->extendedFamily = static_cast<int32_t>((r.eax >> 20) & 0xFF);
  info->extendedModel = static_cast<int32_t>((r.eax >> 16) & 0xF);
  info->movbe = Bit(r.ecx, 22);
  info->avx = Bit(r.ecx, 28);
  info->osxsave = Bit(r.ecx, 27);
}

int32_t CpuCacheParameterFrom(const CpuProbe& p, const CacheDescriptor* table) {
  if (table == nullptr || MaxBasicLeaf(p) < 2) return -1;
  const CpuidRegisters r = p.Cpuid(2, 0);
  // AL tells how many times leaf 2 must be run; only the single-run case is decoded, and any other
  // count gives -1.
  if ((r.eax & 0xFF) != 1) return -1;
  uint8_t bytes[16];
  int n = 0;
  for (uint32_t reg : {r.eax, r.ebx, r.ecx, r.edx}) {
    if (reg & 0x80000000u) continue;  // register holds no descriptors
    // Bytes are taken from low to high, e.g. an EAX of 0x00665B01 gives 01, 5B, 66, 00. At most 16
    // bytes are collected.
    for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<uint8_t>(reg >> (8 * i));
  }
  // The low byte of EAX is the repeat count, not a descriptor.
  const int first = (r.eax & 0x80000000u) ? 0 : 1;
  // The table is walked in its own order, so the earliest entry that appears among the bytes wins.
  // A descriptor above 0xFF never equals a byte, and a zero byte cannot match because 0 ends the
  // table.
  for (const CacheDescriptor* e = table; e->descriptor != 0; ++e) {
    for (int i = first; i < n; ++i) {
      if (bytes[i] == e->descriptor) return e->value;
    }
  }
  return -1;
}

uint32_t CpuMaxBasicLeaf() { return MaxBasicLeaf(HardwareCpuProbe()); }
int32_t CpuHasTsc() { return Leaf1EdxBit(4); }
int32_t CpuHasMmx() { return Leaf1EdxBit(23); }
int32_t CpuHasSse() { return Leaf1EdxBit(25); }
int32_t CpuHasSse2() { return Leaf1EdxBit(26); }
int32_t CpuHasHyperThreading() { return HasHyperThreadingFrom(HardwareCpuProbe()); }
int32_t CpuHasSse3() { return Leaf1EcxBit(0); }
int32_t CpuHasSsse3() { return Leaf1EcxBit(9); }
int32_t CpuHasSse41() { return Leaf1EcxBit(19); }
int32_t CpuHasSse42() { return Leaf1EcxBit(20); }
int32_t CpuHasMovbe() { return Leaf1EcxBit(22); }
int32_t CpuHasAvxState() { return CpuHasAvxStateFrom(HardwareCpuProbe()); }
int32_t CpuCoresPerPackage() { return CoresPerPackageFrom(HardwareCpuProbe()); }
int32_t CpuHasIntel64() { return HasIntel64From(HardwareCpuProbe()); }
void CpuGetInfo(CpuInfo* info) { CpuGetInfoFrom(HardwareCpuProbe(), info); }
int32_t CpuCacheParameter(const CacheDescriptor* table) {
  return CpuCacheParameterFrom(HardwareCpuProbe(), table);
}

uint64_t CpuReadTsc() {
#if CV_IMAGING_X86
  // Returns the raw time-stamp count; 0 on other targets.
  return __rdtsc();
#else
  return 0;
#endif
}

int32_t CpuHasDaz() {
#if CV_IMAGING_X86
  // FXSAVE needs a 16-byte-aligned, 512-byte area.
  alignas(16) uint8_t area[512] = {};
  __asm__ volatile("fxsave %0" : "=m"(area));
  uint32_t mask = 0;
  std::memcpy(&mask, area + 28, 4);  // MXCSR_MASK
  // Bit 6 of MXCSR_MASK is DAZ. A zero mask means the processor uses its default mask, which lacks
  // DAZ, so the result is 0.
  return (mask != 0 && (mask & (1u << 6))) ? 1 : 0;
#else
  return 0;
#endif
}

int32_t CpuFeatureTest(uint64_t mask) {
  uint64_t word = 0;
  // This goes through the cached word, and any failure status reads as 0. Any one bit of mask is
  // enough, e.g. SSE|SSE2 gives 1 when only SSE is set.
  if (HardwareCpuProbe().QueryFeatures(&word, nullptr) != kStatusOk) return 0;
  return (word & mask) ? 1 : 0;
}

}  // namespace cv::imaging
