// The operating-system version query as a driver makes it.
#include <gtest/gtest.h>

#include "platform/nt_kernel.h"
#include "sim/nt/substitute_nt_kernel.h"

namespace pellix::sim::nt {
namespace {

// Checks that PsGetVersion answers from whichever NtKernel is installed when it is called. A test
// fills a kernel object through setVersion, puts it in force with an NtKernel::Scope and then
// calls the free function as driver code would. The scope is the link between the two, so it has
// to stay alive across the query; with no kernel installed the call ends the process with a
// message.
struct VersionCase {
  ULONG major;
  ULONG minor;
  ULONG build;
};

class VersionQuery : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionQuery, ReportsTheConfiguredNumbers) {
  NtKernel kernel;
  const VersionCase& c = GetParam();
  kernel.setVersion({c.major, c.minor, c.build, u"Service Pack 6", false});
  NtKernel::Scope installed(kernel);

  // All ones differs from every number in the table, so an output the query left unwritten fails
  // its comparison.
  ULONG major = 0xFFFFFFFF;
  ULONG minor = 0xFFFFFFFF;
  ULONG build = 0xFFFFFFFF;
  UNICODE_STRING csd{};
  EXPECT_EQ(PsGetVersion(&major, &minor, &build, &csd), FALSE);
  EXPECT_EQ(major, c.major);
  EXPECT_EQ(minor, c.minor);
  EXPECT_EQ(build, c.build);
  ASSERT_NE(csd.Buffer, nullptr);
  // Length counts bytes, not characters: the 14 characters of the string give 28, and the division
  // turns that back into 14.
  EXPECT_EQ(std::u16string(csd.Buffer, csd.Length / sizeof(WCHAR)), u"Service Pack 6");
  EXPECT_EQ(kernel.versionQueries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Systems, VersionQuery,
                         ::testing::Values(VersionCase{4, 0, 1381}, VersionCase{5, 0, 2195},
                                           VersionCase{5, 1, 2600}, VersionCase{6, 0, 6000}));

TEST(VersionQueryTest, NullPointersAreSkippedAsTheDriverPassesThem) {
  NtKernel kernel;
  kernel.setVersion({4, 0, 1381, u"", true});
  NtKernel::Scope installed(kernel);
  ULONG major = 0;
  // Starts at 7 because the expected minor is 0; a zero here would hide a query that never wrote
  // it.
  ULONG minor = 7;
  EXPECT_EQ(PsGetVersion(&major, &minor, nullptr, nullptr), TRUE);  // checked build
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 0u);
}

TEST(VersionQueryTest, ScopesNestAndRestoreThePreviousKernel) {
  NtKernel outer;
  outer.setVersion(4, 0, 1381);
  NtKernel inner;
  inner.setVersion(5, 0, 2195);
  NtKernel::Scope a(outer);
  {
    NtKernel::Scope b(inner);
    ULONG major = 0;
    PsGetVersion(&major, nullptr, nullptr, nullptr);
    EXPECT_EQ(major, 5u);
  }
  ULONG major = 0;
  PsGetVersion(&major, nullptr, nullptr, nullptr);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(NtKernel::installed(), &outer);
}

TEST(VersionQueryDeathTest, NoInstalledKernelStopsWithAMessage) {
  EXPECT_DEATH(PsGetVersion(nullptr, nullptr, nullptr, nullptr), "no substitute kernel installed");
}

}  // namespace
}  // namespace pellix::sim::nt
