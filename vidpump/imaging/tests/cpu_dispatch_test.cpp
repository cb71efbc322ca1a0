// Choice of variant from the processor's answers, the feature word, the
// processor-type codes and the floating-point helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/cpu_info.h"
#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/fp_control.h"

namespace cv::imaging {
namespace {

// Feature bits of CPUID leaf 1, in EDX and ECX, fed to the code under test through FakeProbe's
// leaf1.
constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19,
                   kEcxSse42 = 1u << 20, kEcxMovbe = 1u << 22, kEcxAes = 1u << 25,
                   kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28, kEcxPclmul = 1u << 1;

// A processor that answers what the test tells it.
class FakeProbe : public CpuProbe {
 public:
  // The fake answers every query from these public fields: leaf 0 from maxLeaf and vendor, leaves
  // 1 and 2 from leaf1 and leaf2, and other leaves from otherLeaves, or all zeros when a leaf is
  // absent. Setting cpuid to false makes HasCpuid answer 0.
  bool cpuid = true;
  std::string vendor = "GenuineIntel";
  uint32_t maxLeaf = 4;
  CpuidRegisters leaf1{0, 0, 0, 0};
  CpuidRegisters leaf2{0, 0, 0, 0};
  uint64_t xcr0 = 0x7;
  // Mutable so that the const Xgetbv can count its calls for XgetbvAskedOnlyWithOsxsave.
  mutable int xgetbvCalls = 0;
  std::map<uint32_t, CpuidRegisters> otherLeaves;  // 4, 7, 0x80000000, ...

  int32_t HasCpuid() const override { return cpuid ? 1 : 0; }
  CpuidRegisters Cpuid(uint32_t leaf, uint32_t) const override {
    // Leaf 0 gives the vendor string in EBX, EDX, ECX order. The vendor needs at least 12
    // characters, as both strings used here have.
    if (leaf == 0) {
      CpuidRegisters r{maxLeaf, 0, 0, 0};
      std::memcpy(&r.ebx, vendor.data(), 4);
      std::memcpy(&r.edx, vendor.data() + 4, 4);
      std::memcpy(&r.ecx, vendor.data() + 8, 4);
      return r;
    }
    if (leaf == 1) return leaf1;
    if (leaf == 2) return leaf2;
    const auto other = otherLeaves.find(leaf);
    return other == otherLeaves.end() ? CpuidRegisters{} : other->second;
  }
  uint64_t Xgetbv(uint32_t) const override {
    ++xgetbvCalls;
    return xcr0;
  }
};

// A fixed signature and EBX; only the vendor, the feature registers and the XCR0 value vary
// between tests.
FakeProbe Processor(const char* vendor, uint32_t edx, uint32_t ecx, uint64_t xcr0 = 0x7) {
  FakeProbe p;
  p.vendor = vendor;
  p.leaf1 = CpuidRegisters{0x000306A9, 0x00100800, ecx, edx};
  p.xcr0 = xcr0;
  return p;
}

constexpr uint32_t kEdxAll = kEdxMmx | kEdxSse | kEdxSse2;
constexpr uint32_t kEcxUpToSse42 = kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42;

struct VariantCase {
  const char* name;
  FakeProbe probe;
  int32_t variant;
  ImageStatus status;
};

class InitCpuDispatchTest : public ::testing::TestWithParam<VariantCase> {
 protected:
  // Each case overwrites the process-wide dispatch state, so it is rebuilt from the real processor
  // afterwards.
  void TearDown() override { InitCpuDispatch(); }  // back to the real processor
};

TEST_P(InitCpuDispatchTest, ChoosesVariantAndStatus) {
  const VariantCase& c = GetParam();
  // Code 38 selects kCpuSse41 by the table in EveryCodeOfTheTable. A call that left the variant
  // alone therefore fails every case that does not expect kCpuSse41.
  SetCpuVariantByCode(38);  // something else first, so a stale value shows
  EXPECT_EQ(InitCpuDispatchWith(c.probe), c.status);
  EXPECT_EQ(CurrentCpuVariant(), c.variant);
}

FakeProbe NoCpuid() {
  FakeProbe p = Processor("GenuineIntel", kEdxAll, kEcxUpToSse42);
  p.cpuid = false;
  return p;
}

// A vendor other than GenuineIntel still gets a variant from its features but returns
// kStatusUnknownCpu. kCpuAvx needs the AVX bit, OSXSAVE and an XCR0 of 0x7; 0x3 differs only in
// bit 2 and drops to kCpuSse41. SSE4.2 adds no variant above kCpuSse41, and MOVBE without SSSE3
// stays at kCpuSse3.
INSTANTIATE_TEST_SUITE_P(
    Processors, InitCpuDispatchTest,
    ::testing::Values(
        VariantCase{"NoCpuid", NoCpuid(), kCpuGeneric, kStatusUnknownCpu},
        VariantCase{"OtherVendorSse41", Processor("AuthenticAMD", kEdxAll, kEcxUpToSse42),
                    kCpuSse41, kStatusUnknownCpu},
        VariantCase{"IntelAvxSaved",
                    Processor("GenuineIntel", kEdxAll, kEcxUpToSse42 | kEcxOsxsave | kEcxAvx, 0x7),
                    kCpuAvx, kStatusOk},
        VariantCase{"AvxStateNotSaved",
                    Processor("GenuineIntel", kEdxAll, kEcxUpToSse42 | kEcxOsxsave | kEcxAvx, 0x3),
                    kCpuSse41, kStatusOk},
        VariantCase{"AvxWithoutOsxsave",
                    Processor("GenuineIntel", kEdxAll, kEcxUpToSse42 | kEcxAvx), kCpuSse41,
                    kStatusOk},
        VariantCase{"Ssse3", Processor("GenuineIntel", kEdxAll, kEcxSse3 | kEcxSsse3), kCpuSsse3,
                    kStatusOk},
        VariantCase{"MovbeWithoutSsse3", Processor("GenuineIntel", kEdxAll, kEcxSse3 | kEcxMovbe),
                    kCpuSse3, kStatusOk},
        VariantCase{"Sse2Only", Processor("GenuineIntel", kEdxAll, 0), kCpuSse2, kStatusOk},
        VariantCase{"NothingUseful", Processor("GenuineIntel", kEdxMmx, 0), kCpuGeneric,
                    kStatusOk}),
    [](const auto& info) { return std::string(info.param.name); });

// Without OSXSAVE, Xgetbv is never called. The word keeps the AVX instruction bit but not the
// AVX-state bit.
TEST(CpuFeatureWord, XgetbvAskedOnlyWithOsxsave) {
  FakeProbe p = Processor("GenuineIntel", kEdxAll, kEcxUpToSse42 | kEcxAvx);
  uint64_t word = 0;
  ASSERT_EQ(QueryCpuFeaturesFrom(p, &word, nullptr), kStatusOk);
  EXPECT_EQ(p.xgetbvCalls, 0);
  EXPECT_EQ(word & kCpuFeatureAvxState, 0u);
  EXPECT_NE(word & kCpuFeatureAvx, 0u);
}

TEST(CpuFeatureWord, EachSourceBitLandsInItsFeatureBit) {
  struct Case {
    uint32_t edx, ecx;
    uint64_t bit;
  };
  const Case cases[] = {
      {kEdxMmx, 0, kCpuFeatureMmx},
      {kEdxSse, 0, kCpuFeatureSse},
      {kEdxSse2, 0, kCpuFeatureSse2},
      {0, kEcxSse3, kCpuFeatureSse3},
      {0, kEcxSsse3, kCpuFeatureSsse3},
      {0, kEcxMovbe, kCpuFeatureMovbe},
      {0, kEcxSse41, kCpuFeatureSse41},
      {0, kEcxSse42, kCpuFeatureSse42},
      {0, kEcxAvx, kCpuFeatureAvx},
      {0, kEcxAes, kCpuFeatureAes},
      {0, kEcxPclmul, kCpuFeaturePclmulqdq},
      {0, kEcxAvx | kEcxOsxsave, kCpuFeatureAvx | kCpuFeatureAvxState},
  };
  // Every case passes XCR0 0x6, which the last case shows is enough for the AVX-state bit once
  // OSXSAVE and AVX are set. The word starts all ones, so an exact match means it is overwritten
  // whole with just the expected bits. regs receives leaf 1's ECX and EDX.
  for (const Case& c : cases) {
    FakeProbe p = Processor("GenuineIntel", c.edx, c.ecx, 0x6);
    uint64_t word = ~0ull;
    CpuidRegisters regs{};
    ASSERT_EQ(QueryCpuFeaturesFrom(p, &word, &regs), kStatusOk);
    EXPECT_EQ(word, c.bit) << std::hex << c.edx << " " << c.ecx;
    EXPECT_EQ(regs.ecx, c.ecx);
    EXPECT_EQ(regs.edx, c.edx);
  }
}

// On kStatusNoCpuid the output word keeps its 123. With CPUID present, a null word pointer is
// refused both through a probe and through the hardware entry point.
TEST(CpuFeatureWord, StatusesOfTheRequest) {
  FakeProbe none = NoCpuid();
  uint64_t word = 123;
  EXPECT_EQ(QueryCpuFeaturesFrom(none, &word, nullptr), kStatusNoCpuid);
  EXPECT_EQ(word, 123u);
  EXPECT_EQ(QueryCpuFeaturesFrom(none, nullptr, nullptr), kStatusNoCpuid);  // tested first
  FakeProbe p = Processor("GenuineIntel", kEdxAll, 0);
  EXPECT_EQ(QueryCpuFeaturesFrom(p, nullptr, nullptr), kStatusNullPointer);
  EXPECT_EQ(QueryCpuFeatures(nullptr, nullptr), kStatusNullPointer);
}

// Returns the text after ": " on the first /proc/cpuinfo line that starts with key. It returns an
// empty string when no line does, including when the file cannot be opened.
std::string CpuinfoField(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind(key, 0) can only match at position 0, which makes it a starts-with test.
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "";
}

bool KernelReportsFlag(const std::string& flag) {
  // Spaces around both the list and the name make only whole names match, so "avx" is not found
  // inside "avx2".
  const std::string flags = " " + CpuinfoField("flags") + " ";
  return flags.find(" " + flag + " ") != std::string::npos;
}

#if defined(__x86_64__)
// The real probe is checked against the kernel's flags. SSE2 is always present on x86-64, and no
// feature bit at or above bit 12 may be set.
TEST(HardwareProbe, AgreesWithTheKernel) {
  ASSERT_EQ(HasCpuid(), 1);
  uint64_t word = 0;
  ASSERT_EQ(QueryCpuFeatures(&word, nullptr), kStatusOk);
  EXPECT_NE(word & kCpuFeatureSse2, 0u);
  EXPECT_EQ(word >> 12, 0u);
  EXPECT_EQ((word & kCpuFeatureSsse3) != 0, KernelReportsFlag("ssse3"));
  EXPECT_EQ((word & kCpuFeatureSse41) != 0, KernelReportsFlag("sse4_1"));
  EXPECT_EQ((word & kCpuFeatureAvx) != 0, KernelReportsFlag("avx"));
  EXPECT_EQ(CpuHasSse2(), 1);
  EXPECT_EQ(CpuHasSsse3(), KernelReportsFlag("ssse3") ? 1 : 0);
  EXPECT_EQ(CpuFeatureTest(kCpuFeatureSse2), 1);
  const bool intel = CpuinfoField("vendor_id") == "GenuineIntel";
  EXPECT_EQ(IsGenuineIntel(), intel ? 1 : 0);
  // As with the fake processors, only GenuineIntel gives kStatusOk; either way the variant is at
  // least kCpuSse2.
  EXPECT_EQ(InitCpuDispatch(), intel ? kStatusOk : kStatusUnknownCpu);
  EXPECT_GE(CurrentCpuVariant(), kCpuSse2);
  // A second call probes again and lands on the same variant.
  const int32_t first = CurrentCpuVariant();
  InitCpuDispatch();
  EXPECT_EQ(CurrentCpuVariant(), first);
  // Two reads in a row must show the time-stamp counter increasing.
  const uint64_t t0 = CpuReadTsc();
  EXPECT_GT(CpuReadTsc(), t0);
}
#endif

// Eight threads initialise and query at the same time, each writing only its own slot of seen, and
// all must report the same variant.
TEST(HardwareProbe, ConcurrentInitialisationAgrees) {
  std::vector<std::thread> threads;
  std::vector<int32_t> seen(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      InitCpuDispatch();
      uint64_t word;
      QueryCpuFeatures(&word, nullptr);
      seen[i] = CurrentCpuVariant();
    });
  }
  for (auto& t : threads) t.join();
  for (int32_t v : seen) EXPECT_EQ(v, seen[0]);
}

// These run in a fresh copy of the test binary, so process-wide state starts over.
class FreshProcessTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each EXPECT_EXIT, so the child starts
  // with no dispatch initialisation.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshProcessTest, GenericVariantBeforeInitialisation) {
  // The variant is the exit code, so the child reports what CurrentCpuVariant gives before any
  // initialisation.
  EXPECT_EXIT(std::exit(CurrentCpuVariant()), ::testing::ExitedWithCode(kCpuGeneric), "");
}

TEST_F(FreshProcessTest, DisabledAvxVariantFallsBackToSse41) {
  // Each step that goes wrong exits with its own code, 90 to 94, which names the step that failed.
  auto run = [] {
    const FakeProbe avx =
        Processor("GenuineIntel", kEdxAll, kEcxUpToSse42 | kEcxOsxsave | kEcxAvx, 0x7);
    // In the fresh process, this first query answers kStatusNoCpuid.
    if (IsAvxVariantAllowed(kAvxProcessorCode) != kStatusNoCpuid) std::exit(90);
    if (DisableAvxVariant(12) != kStatusOk) std::exit(91);  // other codes change nothing
    if (IsAvxVariantAllowed(kAvxProcessorCode) == 0) std::exit(92);
    // Disabling kAvxProcessorCode also refuses code 69, and the AVX-capable probe then gets
    // kCpuSse41.
    DisableAvxVariant(kAvxProcessorCode);
    if (IsAvxVariantAllowed(kAvxProcessorCode) != 0) std::exit(93);
    if (IsAvxVariantAllowed(69) != 0) std::exit(94);
    InitCpuDispatchWith(avx);
    std::exit(CurrentCpuVariant());
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(kCpuSse41), "");
}

TEST(SetCpuVariantByCode, EveryCodeOfTheTable) {
  // Codes grouped by the variant they select; codes outside every group are refused below.
  const std::vector<std::pair<std::vector<int32_t>, int32_t>> table = {
      {{-1, 0, 1, 2, 3, 4, 5, 16, 64, 96}, kCpuGeneric},
      {{6, 7, 9, 17, 65}, kCpuSse2},
      {{8, 10, 11, 32, 66}, kCpuSse3},
      {{33, 34, 36, 67}, kCpuSsse3},
      {{35, 37, 38, 68, 69}, kCpuSse41},
      {{70}, kCpuAvx},
  };
  for (const auto& [codes, variant] : table) {
    for (int32_t code : codes) {
      // Presets a variant that differs from the expected one: 0 gives kCpuGeneric and 70 gives
      // kCpuAvx, so a call that did nothing fails the check.
      SetCpuVariantByCode(code == 70 ? 0 : 70);
      EXPECT_EQ(SetCpuVariantByCode(code), kStatusOk) << code;
      EXPECT_EQ(CurrentCpuVariant(), variant) << code;
    }
  }
  for (int32_t unknown : {12, -2, 15, 39, 71, 97, 1000}) {
    // 33 selects kCpuSsse3, and an unknown code must leave it in place.
    SetCpuVariantByCode(33);
    EXPECT_EQ(SetCpuVariantByCode(unknown), kStatusUnknownCpuCode) << unknown;
    EXPECT_EQ(CurrentCpuVariant(), kCpuSsse3) << unknown;
  }
  // Restores the variant chosen from the real processor.
  InitCpuDispatch();
}

TEST(CpuInfoRecord, FieldsFromLeafOne) {
  // ECX lacks SSE4.2, so sse42 reads 0. EDX bit 28, together with more than one logical processor,
  // sets hyperThreading.
  FakeProbe p = Processor("GenuineIntel", kEdxAll | (1u << 28),
                          kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxMovbe | kEcxAvx | kEcxOsxsave);
  p.leaf1.eax =
      0x00A56FB7;  // ext family 0x0A, ext model 5, type 2, family 0xF, model 0xB, stepping 7
  p.leaf1.ebx = 0x00040000;  // 4 logical processors
  p.leaf2 = CpuidRegisters{0x665B5001, 0, 0, 0x007A7000};
  CpuInfo info;
  // Filling with 0x5A shows any field the call does not write; reserved keeps its fill.
  std::memset(&info, 0x5A, sizeof info);
  CpuGetInfoFrom(p, &info);
  EXPECT_EQ(info.family, 0xF);
  EXPECT_EQ(info.stepping, 7);
  EXPECT_EQ(info.model, 0xB);
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.extendedFamily, 0x0A);
  EXPECT_EQ(info.extendedModel, 5);
  EXPECT_EQ(static_cast<uint32_t>(info.featuresEdx), kEdxAll | (1u << 28));
  EXPECT_EQ(static_cast<uint32_t>(info.leaf2Eax), 0x665B5001u);
  EXPECT_EQ(static_cast<uint32_t>(info.leaf2Edx), 0x007A7000u);
  EXPECT_EQ(info.mmx, 1);
  EXPECT_EQ(info.sse, 1);
  EXPECT_EQ(info.sse2, 1);
  EXPECT_EQ(info.hyperThreading, 1);
  EXPECT_EQ(info.sse3, 1);
  EXPECT_EQ(info.ssse3, 1);
  EXPECT_EQ(info.sse41, 1);
  EXPECT_EQ(info.sse42, 0);
  EXPECT_EQ(info.movbe, 1);
  EXPECT_EQ(info.avx, 1);
  EXPECT_EQ(info.osxsave, 1);
  EXPECT_EQ(info.intel64, 0);          // the fake has no extended leaves
  EXPECT_EQ(info.coresPerPackage, 1);  // leaf 4 answers 0
  EXPECT_EQ(info.reserved, 0x5A5A5A5A);
}

// The record's fields that need more than leaf 1: logical processors, cores
// from leaf 4 (only when leaf 0 reaches it), Intel 64 from the extended leaves.
TEST(CpuInfoRecord, TopologyAndExtendedLeaves) {
  // hyperThreading needs EDX bit 28 and more than one logical processor in EBX bits 16 to 23.
  // Cores are leaf 4's EAX bits 26 to 31 plus one (0x1C000000 gives 7 + 1 = 8), but only when
  // maxLeaf reaches 4; otherwise the count is 1. intel64 needs leaf 0x80000000 to report at least
  // 0x80000001, and bit 29 of that leaf's EDX.
  struct Case {
    const char* name;
    uint32_t edx, ebx, maxLeaf, leaf4Eax, extMax, extEdx;
    int32_t hyperThreading, cores, intel64;
  };
  const Case cases[] = {
      {"HtTwoLogical", kEdxAll | (1u << 28), 0x00020000, 4, 0x1C000000, 0x80000008, 1u << 29, 1, 8,
       1},
      {"HtOneLogical", kEdxAll | (1u << 28), 0x00010000, 4, 0, 0x80000008, 0, 0, 1, 0},
      {"LogicalWithoutHtBit", kEdxAll, 0x00080000, 4, 0x04000000, 0x80000000, 1u << 29, 0, 2, 0},
      {"NoLeafFour", kEdxAll, 0, 3, 0x1C000000, 0x80000001, 1u << 29, 0, 1, 1},
  };
  for (const Case& c : cases) {
    FakeProbe p = Processor("GenuineIntel", c.edx, 0);
    p.leaf1.ebx = c.ebx;
    p.maxLeaf = c.maxLeaf;
    p.otherLeaves[4] = CpuidRegisters{c.leaf4Eax, 0, 0, 0};
    p.otherLeaves[0x80000000u] = CpuidRegisters{c.extMax, 0, 0, 0};
    p.otherLeaves[0x80000001u] = CpuidRegisters{0, 0, 0, c.extEdx};
    CpuInfo info{};
    CpuGetInfoFrom(p, &info);
    EXPECT_EQ(info.hyperThreading, c.hyperThreading) << c.name;
    EXPECT_EQ(info.coresPerPackage, c.cores) << c.name;
    EXPECT_EQ(info.intel64, c.intel64) << c.name;
  }
  // A processor without CPUID leaves the record exactly as it was.
  CpuInfo untouched{};
  untouched.family = 77;
  CpuGetInfoFrom(NoCpuid(), &untouched);
  EXPECT_EQ(untouched.family, 77);
  CpuGetInfoFrom(Processor("GenuineIntel", kEdxAll, 0), nullptr);  // no record: nothing happens
}

// AVX2 (leaf 7 EBX bit 5) counts only with the AVX state saved and leaf 7 reachable.
TEST(CpuFeatureWord, Avx2NeedsLeafSevenAndTheSavedState) {
  struct Case {
    const char* name;
    uint32_t ecx;
    uint64_t xcr0;
    uint32_t maxLeaf, leaf7Ebx;
    int32_t avx2;
  };
  // NoAvx2Bit sets every EBX bit except bit 5, so no other bit may count. A maxLeaf of 6 puts leaf
  // 7 out of reach even though otherLeaves holds an answer for it.
  const uint32_t avx = kEcxUpToSse42 | kEcxOsxsave | kEcxAvx;
  const Case cases[] = {
      {"Avx2", avx, 0x7, 7, 1u << 5, 1},
      {"StateNotSaved", avx, 0x3, 7, 1u << 5, 0},
      {"NoOsxsave", kEcxUpToSse42 | kEcxAvx, 0x7, 7, 1u << 5, 0},
      {"LeafSevenOutOfReach", avx, 0x7, 6, 1u << 5, 0},
      {"NoAvx2Bit", avx, 0x7, 7, ~(1u << 5), 0},
  };
  for (const Case& c : cases) {
    FakeProbe p = Processor("GenuineIntel", kEdxAll, c.ecx, c.xcr0);
    p.maxLeaf = c.maxLeaf;
    p.otherLeaves[7] = CpuidRegisters{0, c.leaf7Ebx, 0, 0};
    EXPECT_EQ(CpuHasAvx2From(p), c.avx2) << c.name;
  }
  EXPECT_EQ(CpuHasAvx2From(NoCpuid()), 0);
  // On the real processor, the result must match the kernel's avx2 flag.
  EXPECT_EQ(CpuHasAvx2(), KernelReportsFlag("avx2"));
}

TEST(CpuCacheParameter, FirstTableEntryThatLeafTwoReports) {
  // The table is scanned in order up to the {0, 0} entry. The answer is the value of the first
  // entry whose descriptor byte appears in the usable leaf 2 registers, or -1 if none does. Here
  // 0x7A sits in EDX and 0x5B in EAX.
  const CacheDescriptor table[] = {{0x2C, 32}, {0x7A, 256}, {0x5B, 64}, {0, 0}};
  FakeProbe p = Processor("GenuineIntel", kEdxAll, 0);
  p.leaf2 = CpuidRegisters{0x665B5001, 0, 0, 0x007A7000};
  EXPECT_EQ(CpuCacheParameterFrom(p, table), 256);  // 0x7A comes before 0x5B in the table
  p.leaf2.edx = 0x807A7000;                         // bit 31: EDX holds nothing
  EXPECT_EQ(CpuCacheParameterFrom(p, table), 64);
  p.leaf2.eax = 0x665B5002;  // AL must be 1
  EXPECT_EQ(CpuCacheParameterFrom(p, table), -1);
  p.leaf2 = CpuidRegisters{0x00000001, 0, 0, 0};  // the count byte is no descriptor
  const CacheDescriptor one[] = {{0x01, 7}, {0, 0}};
  EXPECT_EQ(CpuCacheParameterFrom(p, one), -1);
  EXPECT_EQ(CpuCacheParameterFrom(NoCpuid(), table), -1);
}

TEST(FloatingPointHelpers, BitPatternTests) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    int32_t isNan, isFinite;
  };
  // Negative zero and the smallest subnormal count as finite, and a NaN with its sign bit set is
  // still NaN.
  for (const Case& c :
       {Case{0.0, 0, 1}, Case{-0.0, 0, 1}, Case{DBL_MAX, 0, 1}, Case{DBL_TRUE_MIN, 0, 1},
        Case{inf, 0, 0}, Case{-inf, 0, 0}, Case{nan, 1, 0}, Case{-nan, 1, 0}}) {
    EXPECT_EQ(IsNanDouble(c.v), c.isNan) << c.v;
    EXPECT_EQ(IsFiniteDouble(c.v), c.isFinite) << c.v;
  }
}

#if defined(__x86_64__)
TEST(FloatingPointHelpers, SseControlRoundTrip) {
  const uint32_t original = SseGetControl();
  // SseSetControlBits(value, mask) changes only the masked bits and returns the register as it was
  // before.
  const uint32_t old = SseSetControlBits(0x6000, 0x6000);  // round toward zero
  EXPECT_EQ(old, original);
  EXPECT_EQ(SseGetControl() & 0x6000, 0x6000u);
  volatile float a = 1.0f, b = 3.0f;
  // 1/3 lies between two floats. Round to nearest gives the upper one,
  // 0.3333333432674407958984375, while chopping gives the lower one expected here. volatile keeps
  // the division at run time, under the new mode.
  EXPECT_EQ(a / b, 0.333333313465118408203125f);  // chopped, not rounded up
  // SseEnsureRounding sets the rounding field and returns the prior register. The second call
  // therefore returns the chop setting and leaves the field at 0, round to nearest.
  EXPECT_EQ(SseEnsureRounding(0x6000) & 0x6000, 0x6000u);
  EXPECT_EQ(SseEnsureRounding(0x0000) & 0x6000, 0x6000u);  // returns the value before
  EXPECT_EQ(SseGetControl() & 0x6000, 0u);
  SseSetControlBits(0x6000, 0x6000);
  // SseResetControl returns the old register and resets it to 0x1F80: all exceptions masked, round
  // to nearest.
  EXPECT_EQ(SseResetControl() & 0x6000, 0x6000u);
  EXPECT_EQ(SseGetControl(), 0x1F80u);
  SseRestoreControl(original);
  EXPECT_EQ(SseGetControl(), original);
}

// FpuControl(new, mask) takes the library encoding, changes only the masked fields and returns the
// resulting control in that encoding.
TEST(FloatingPointHelpers, X87ControlInLibraryEncoding) {
  const uint32_t cw = FpuGetControlWord();
  // Linux starts with all exceptions masked, 64-bit precision, round to nearest.
  EXPECT_EQ(FpuControl(0, 0), kFpMaskExceptions | kFpPrecision64 | kFpRoundNear);
  const uint32_t now =
      FpuControl(kFpRoundChop | kFpPrecision53, kFpMaskRounding | kFpMaskPrecision);
  EXPECT_EQ(now & (kFpMaskRounding | kFpMaskPrecision), kFpRoundChop | kFpPrecision53);
  EXPECT_EQ(FpuGetControlWord() & 0xF00, 0xE00u);  // RC = 11, PC = 10
  // FpuSetControlBits returns the raw word from before the change, still 0xE00, and clears RC and
  // PC. FpuEnsureControlBits then sets PC to 11 with RC at 00.
  EXPECT_EQ(FpuSetControlBits(0x000, 0xF00) & 0xF00, 0xE00u);
  FpuEnsureControlBits(0x300, 0x300);
  EXPECT_EQ(FpuGetControlWord() & 0xF00, 0x300u);
  FpuRestoreControlWord(cw);
  EXPECT_EQ(FpuGetControlWord(), cw);
}

// Exception masks and infinity control through the library encoding, each
// set, read back from the raw word, and restored.
TEST(FloatingPointHelpers, X87MasksAndInfinityControlRoundTrip) {
  const uint32_t cw = FpuGetControlWord();
  struct Case {
    uint32_t encoded, x87;
  };
  for (const Case c :
       {Case{kFpEmInvalid, 0x01}, Case{kFpEmDenormal, 0x02}, Case{kFpEmZeroDivide, 0x04},
        Case{kFpEmOverflow, 0x08}, Case{kFpEmUnderflow, 0x10}, Case{kFpEmInexact, 0x20}}) {
    const uint32_t now = FpuControl(0, c.encoded);  // unmask this one exception
    EXPECT_EQ(now & c.encoded, 0u) << std::hex << c.encoded;
    EXPECT_EQ(FpuGetControlWord() & c.x87, 0u) << std::hex << c.encoded;
    // The other five mask bits stay set, as they were at entry. The word is restored each round,
    // so unmasked exceptions never pile up.
    EXPECT_EQ(FpuGetControlWord() & (0x3F & ~c.x87), 0x3F & ~c.x87) << std::hex << c.encoded;
    FpuRestoreControlWord(cw);
  }
  // Affine infinity sets the raw bit 0x1000, and 24-bit precision is PC = 00.
  EXPECT_EQ(FpuControl(kFpInfinityAffine, kFpMaskInfinity) & kFpInfinityAffine, kFpInfinityAffine);
  EXPECT_NE(FpuGetControlWord() & 0x1000, 0u);
  EXPECT_EQ(FpuControl(kFpPrecision24, kFpMaskPrecision) & kFpMaskPrecision, kFpPrecision24);
  EXPECT_EQ(FpuGetControlWord() & 0x300, 0u);
  FpuRestoreControlWord(cw);
  EXPECT_EQ(FpuGetControlWord(), cw);
  // MXCSR: flush-to-zero and denormals-are-zero set through the mask only, then restored.
  const uint32_t mxcsr = SseGetControl();
  // Value 0xFFFF with mask 0x8040 changes only bits 15 and 6, so the register becomes the old one
  // ORed with 0x8040, and the old value is returned.
  EXPECT_EQ(SseSetControlBits(0xFFFF, 0x8040), mxcsr);
  EXPECT_EQ(SseGetControl(), mxcsr | 0x8040);
  SseRestoreControl(mxcsr);
  EXPECT_EQ(SseGetControl(), mxcsr);
  EXPECT_EQ(CpuHasDaz(), 1);  // every x86-64 processor's FXSAVE mask has it
}

TEST(FloatingPointHelpers, X87StatusFlags) {
  // Clearing first leaves only this division's flags. The long double division runs on the x87
  // unit, and with zero-divide masked it yields infinity and raises the flag instead of trapping.
  FpuClearStatus();
  volatile long double zero = 0.0L;
  volatile long double quotient = 1.0L / zero;
  (void)quotient;
  EXPECT_NE(FpuStatus() & kFpEmZeroDivide, 0u);
  EXPECT_NE(FpuGetStatusWord() & 0x04, 0u);
  // FpuClearStatus returns the flags it cleared. Afterwards FpuStatus and the low six bits of the
  // raw word read clear.
  EXPECT_NE(FpuClearStatus() & kFpEmZeroDivide, 0u);
  EXPECT_EQ(FpuStatus() & kFpEmZeroDivide, 0u);
  EXPECT_EQ(FpuTakeStatusWord() & 0x3F, 0u);
}
#endif

}  // namespace
}  // namespace cv::imaging
