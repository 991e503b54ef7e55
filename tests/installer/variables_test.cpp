// The twelve variables: their start values from the DOS machine, expansion of references with
// double-byte characters, and message lists.
#include <gtest/gtest.h>

#include "installer/variables.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::Sjis;

// Drive variables hold zero-based numbers (A: is 0, C: is 2), and directory variables hold text
// without a drive. The tests build a MemoryDos, set what they need on it and call Initialize with
// the program's directory. They then read the fields, or hand the variables to Expand or
// ShowMessageList. The boot, current and program drives all differ in this first test, so a value
// taken from the wrong one shows.
TEST(Variables, StartValuesComeFromTheMachine) {
  MemoryDos dos;
  dos.AddDrive('A');
  dos.AddDrive('D');
  dos.AddDirectory("D:\\WORK\\SUB");
  dos.SetCurrentDirectory("D:\\WORK\\SUB");
  dos.SetBootDrive(2);
  dos.SetLogicalDriveCount(8);
  InstallVariables v;
  v.Initialize(dos, "a:\\SETUP");
  EXPECT_EQ(v.bdrv, 2);
  EXPECT_EQ(v.sdrv, 2);
  EXPECT_EQ(v.mdrv, 2);
  EXPECT_EQ(v.fdrv, 2);
  EXPECT_EQ(v.fdir, "\\");
  EXPECT_EQ(v.cdrv, 3);
  EXPECT_EQ(v.cdir, "\\WORK\\SUB");
  EXPECT_EQ(v.edrv, 0);  // the letter raised
  EXPECT_EQ(v.edir, "\\SETUP");
  EXPECT_EQ(v.ldrv, 7);
  EXPECT_EQ(v.sdir, "");
  EXPECT_EQ(v.mdir, "");
}

// No boot drive is set here: the same machine gives 0 under version 4.1 and 2 under 5.0, so the
// version decides. Counts of 0 and 27 are both read as 26, which makes the last drive number 25.
TEST(Variables, OldDosBootsFromAAndOddDriveCountsAre26) {
  MemoryDos dos;
  dos.SetVersion({4, 1});
  dos.SetLogicalDriveCount(0);
  InstallVariables v;
  v.Initialize(dos, "C:");
  EXPECT_EQ(v.bdrv, 0);
  EXPECT_EQ(v.ldrv, 25);
  EXPECT_EQ(v.cdir, "\\");
  EXPECT_EQ(v.edir, "");  // a program in a root directory
  dos.SetLogicalDriveCount(27);
  dos.SetVersion({5, 0});
  // The second Initialize works on the same object, so it must overwrite the start values of the
  // first: bdrv goes from 0 to 2.
  v.Initialize(dos, "C:");
  EXPECT_EQ(v.bdrv, 2);
  EXPECT_EQ(v.ldrv, 25);
}

// On SyntaxError, expanded is what stands before the failing reference, or as much as fits in the
// destination.
struct ExpandCase {
  const char* name;
  std::string text;
  ResultCode result;
  std::string expanded;
};

class ExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, GivesTheTextWithItsReferences) {
  MemoryDos dos;
  InstallVariables v;
  v.Initialize(dos, "A:\\DISK1");
  // Set after Initialize, which would put its start values over them.
  v.sdrv = 2;
  v.sdir = "\\TOOLS";
  char dest[kExpansionSize];
  EXPECT_EQ(Expand(v, GetParam().text.c_str(), dest, sizeof dest), GetParam().result);
  EXPECT_EQ(std::string(dest), GetParam().expanded);
}

// In AllTwelve, MDIR is empty and adds nothing between the "C:" of MDRV and that of FDRV.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExpandTest,
    ::testing::Values(
        ExpandCase{"DriveAndDirectory", "[SDRV][SDIR]", ResultCode::Continue, "C:\\TOOLS"},
        ExpandCase{"AllTwelve",
                   "[BDRV][SDRV][SDIR][CDRV][CDIR][EDRV][EDIR][LDRV][MDRV][MDIR][FDRV][FDIR]",
                   ResultCode::Continue, "C:C:\\TOOLSC:\\A:\\DISK1E:C:C:\\"},
        ExpandCase{"SmallLettersAreNoName", "x[sdrv]", ResultCode::SyntaxError, "x"},
        ExpandCase{"NoClosingBracket", "[SDRV", ResultCode::SyntaxError, ""},
        ExpandCase{"UnknownName", "ab[XDRV]cd", ResultCode::SyntaxError, "ab"},
        ExpandCase{"EmptyName", "[]", ResultCode::SyntaxError, ""},
        // 0x83 0x5B is a double-byte character whose second byte is "[".
        ExpandCase{"SecondByteBracketIsNoReference", "\x83[SDRV]", ResultCode::Continue,
                   "\x83[SDRV]"},
        ExpandCase{"ReferenceAfterADoubleByteCharacter", Sjis("ドライブ") + "[SDRV]",
                   ResultCode::Continue, Sjis("ドライブ") + "C:"},
        ExpandCase{"PercentStaysPercent", "100% [SDRV]%s", ResultCode::Continue, "100% C:%s"},
        ExpandCase{"LongerThanTheDestination", std::string(300, 'x'), ResultCode::SyntaxError,
                   std::string(255, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad reference drops only the rest of its own text. The line end and the later texts still come
// out.
TEST(MessageList, EachTextExpandedOnItsLineAndErrorsShowWhatWasExpanded) {
  MemoryDos dos;
  InstallVariables v;
  v.Initialize(dos, "C:\\SETUP");
  MessageList list;
  list.Add("from [EDRV][EDIR]");
  list.Add("50% done [NOPE] rest");
  list.Add("");
  ShowMessageList(dos, v, list);
  EXPECT_EQ(dos.console(), "from C:\\SETUP\n50% done \n\n");
}

}  // namespace
}  // namespace pellix::installer
