// Per-build tests. A test source listed under PER_BUILD_TESTS in tests/CMakeLists.txt is compiled
// once for each driver build, with that build's switches, as the driver sources are; its code
// stands in the build's namespace (pellix::nt_cardbus ...) and calls the build's routines and
// records by their own names, choosing per build with `if constexpr (kCardBus)` and, where a record
// field exists only in some builds, `#if PELLIX_BUS_CARDBUS`.
//
// PELLIX_BUILD_TEST and PELLIX_BUILD_TEST_F are GoogleTest's TEST and TEST_F for such code: one
// line registers the test for every build the source is compiled for, named
// "<Suite>/<build>.<Name>":
//
//   namespace pellix::PELLIX_BUILD_NAMESPACE {
//   namespace {
//   class AtaPath : public ::testing::Test { ... DriverMachine m; ... };
//   PELLIX_BUILD_TEST_F(AtaPath, ReadsOneSector) { ... }  // AtaPath/nt_cardbus.ReadsOneSector ...
//   }  // namespace
//   }  // namespace pellix::PELLIX_BUILD_NAMESPACE
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifndef PELLIX_BUILD_NAMESPACE
#error "list this per-build test source under PER_BUILD_TESTS in tests/CMakeLists.txt"
#endif

#include "sim/bench/build_descriptor.h"

namespace pellix::test_support {

// Registers `Test` (derived from `Fixture`) as "<suite>/<build>.<name>".
template <class Fixture, class Test>
bool RegisterBuildTest(const char* build, const char* suite, const char* name, const char* file,
                       int line) {
  const std::string suiteName = std::string(suite) + "/" + build;
  ::testing::RegisterTest(suiteName.c_str(), name, nullptr, nullptr, file, line,
                          []() -> Fixture* { return new Test; });
  return true;
}

}  // namespace pellix::test_support

#define PELLIX_BUILD_TEST_(Suite, Name, Fixture)                                            \
  class Suite##_##Name##_BuildTest final : public Fixture {                                 \
   public:                                                                                  \
    void TestBody() override;                                                               \
  };                                                                                        \
  [[maybe_unused]] const bool Suite##_##Name##_registered =                                 \
      ::pellix::test_support::RegisterBuildTest<Fixture, Suite##_##Name##_BuildTest>(       \
          ::pellix::PELLIX_BUILD_NAMESPACE::kBuildName, #Suite, #Name, __FILE__, __LINE__); \
  void Suite##_##Name##_BuildTest::TestBody()

// A test of this build in the suite `Suite`, like TEST.
#define PELLIX_BUILD_TEST(Suite, Name) PELLIX_BUILD_TEST_(Suite, Name, ::testing::Test)
// A test of this build on the fixture `Fixture`, like TEST_F.
#define PELLIX_BUILD_TEST_F(Fixture, Name) PELLIX_BUILD_TEST_(Fixture, Name, Fixture)
