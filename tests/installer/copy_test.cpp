// COPY sections on the in-memory DOS machine: the destination choice, the confirmation, the
// progress lines, wildcards over normal files, directories made once a match exists, dates,
// times and attributes kept, and failures that leave earlier files and never a partial one.
#include <gtest/gtest.h>

#include "installer/copy.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::RunScript;
using testing::Sjis;

// DOS packed form: year offset 16, month 3, day 14, then 09:26 and 27 two-second units, so 54
// seconds. A DOS file time cannot hold odd seconds, so an exact comparison needs a value that
// survives packing.
constexpr DosFileTime kTime{(16 << 9) | (3 << 5) | 14, (9 << 11) | (26 << 5) | 27};

// Expected text when a script sets no EXEMSG. The trailing "Y\b" is the proposed answer with the
// cursor moved back onto it, so Enter alone accepts it and a typed letter overwrites it.
std::string Confirm(const std::string& destination) {
  return Sjis(destination +
              " ディレクトリにコピーします。\nディレクトリが存在しない場合は作成します。\n"
              "よろしいですか?\n") +
         " [Y/N] >Y\b";
}

// A name is printed before its file is copied, so the list for a failing run must include the file
// that failed. An empty list leaves just the heading.
std::string Progress(const std::vector<std::string>& files) {
  std::string out = "\n" + Sjis("ファイルをコピー中です...\n");
  for (const std::string& f : files) {
    out += "    " + f + "\n";
  }
  return out;
}

const std::string kFinished = Sjis("ファイルのコピーが終了しました。\n\n");
const std::string kCopyFailed = "\nError : " + Sjis("ファイルのコピー中にエラーが発生しました。\n");

// Five entries in A:\DRV match *.SYS, but only ONE.SYS and TWO.SYS are normal files; the hidden
// file, the system file and the directory must be skipped. TWO.SYS is 25,000 bytes long so that a
// full disk or a read error can strike in the middle of it.
class CopyScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_.AddDrive('A');
    dos_.AddFile("A:\\DRV\\ONE.SYS", "one", 0, kTime);
    dos_.AddFile("A:\\DRV\\TWO.SYS", std::string(25000, 't'), kAttributeReadOnly, kTime);
    dos_.AddFile("A:\\DRV\\HIDDEN.SYS", "h", kAttributeHidden);
    dos_.AddFile("A:\\DRV\\SYSTEM.SYS", "s", kAttributeSystem);
    dos_.AddFile("A:\\DRV\\README.TXT", "read me");
    dos_.AddDirectory("A:\\DRV\\SUB.SYS");
  }
  std::string Run(const std::string& statements, const std::string& keys = "\r") {
    dos_.QueueKeys(keys);
    return RunScript(dos_, "[TITLE]\n[COPY]\n" + statements + "[END]\n");
  }
  MemoryDos dos_;
};

// With LOCK neither drive nor directory is prompted for, so one Enter is enough. [BDRV] gives C
// here, and both missing levels of \TOOLS\NEW are created.
TEST_F(CopyScript, FixedDriveAndDirectoryAskOnlyForTheConfirmation) {
  EXPECT_EQ(Run("DRV=LOCK,\"[BDRV]\"\nDIR=LOCK,\"\\TOOLS\\NEW\"\nFILE=\"A:\\DRV\\*.SYS\"\n"),
            Confirm("C:\\TOOLS\\NEW") + "\n" +
                Progress({"C:\\TOOLS\\NEW\\ONE.SYS", "C:\\TOOLS\\NEW\\TWO.SYS"}) + kFinished);
  // Normal files only; the copy keeps bytes, date, time and read-only.
  EXPECT_EQ(dos_.FileBytes("C:\\TOOLS\\NEW\\ONE.SYS"), "one");
  EXPECT_EQ(dos_.FileBytes("C:\\TOOLS\\NEW\\TWO.SYS"), std::string(25000, 't'));
  EXPECT_FALSE(dos_.FileBytes("C:\\TOOLS\\NEW\\HIDDEN.SYS"));
  EXPECT_FALSE(dos_.FileBytes("C:\\TOOLS\\NEW\\SYSTEM.SYS"));
  EXPECT_FALSE(dos_.DirectoryExists("C:\\TOOLS\\NEW\\SUB.SYS"));
  FindState found;
  // The hidden attribute widens the search, so a hidden file copied by mistake would show up as a
  // third match. The checks below rely on ONE.SYS being found before TWO.SYS.
  ASSERT_EQ(dos_.FindFirst("C:\\TOOLS\\NEW\\*.*", kAttributeHidden, found), DosError::kNone);
  ASSERT_EQ(found.matches.size(), 2u);
  EXPECT_EQ(found.matches[0].time, kTime);
  EXPECT_EQ(found.matches[1].time, kTime);
  EXPECT_EQ(found.matches[0].attributes & kAttributeReadOnly, 0);
  EXPECT_NE(found.matches[1].attributes & kAttributeReadOnly, 0);
  EXPECT_EQ(dos_.open_files(), 0);
}

// The first Enter ends the drive prompt, the second accepts the proposed directory and the third
// confirms. The typed "a" replaces the proposed C, and both it and "\tools" come out in upper
// case.
TEST_F(CopyScript, PromptsForDriveAndDirectoryWithTheirStatementsAsProposals) {
  EXPECT_EQ(Run("DRV=FREE,\"[EDRV]\"\nDIR=FREE,\"\\tools\"\nDRVMSG=\"Drive?\"\nDIRMSG=\"Dir?\"\n"
                "FILE=\"A:\\DRV\\ONE.SYS\"\n",
                "a\r\r\r"),
            "\nDrive?\n" + Sjis("(A～E) >") + "C\bA\b\n\nDir?\n       >A:\\TOOLS\n\n" +
                Confirm("A:\\TOOLS") + "\n" + Progress({"A:\\TOOLS\\ONE.SYS"}) + kFinished);
  EXPECT_EQ(dos_.FileBytes("A:\\TOOLS\\ONE.SYS"), "one");
}

// EXEMSG replaces the whole default confirmation text. The directory must not exist afterwards,
// because nothing may be created before the answer is known.
TEST_F(CopyScript, DeclinedConfirmationCopiesNothing) {
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\*.*\"\n", "n\r"),
            "Go?\n [Y/N] >Y\bN\b\n\n" + Sjis("インストールを中止しました。\n"));
  EXPECT_FALSE(dos_.DirectoryExists("C:\\T"));
}

// Builds its own INSTALL.DAT instead of calling Run, because the /D switch has to be on the
// command line. Each "File =" line shows the pattern after expansion, so [EDRV]\R*.TXT appears as
// C:\R*.TXT, ahead of the files it matched.
TEST_F(CopyScript, VerboseShowsEachPattern) {
  dos_.QueueKeys("\r");
  dos_.AddFile("C:\\SETUP\\INSTALL.DAT",
               "[TITLE]\n[COPY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\"\nEXEMSG=\"Go?\"\n"
               "FILE=\"[EDRV]\\R*.TXT\"\nFILE=\"A:\\DRV\\ONE.SYS\"\n[END]\n");
  dos_.AddFile("C:\\R1.TXT", "r");
  ScriptActions actions;
  EXPECT_EQ(testing::RunInstall(dos_, {"C:\\SETUP\\INSTALL.EXE", "/D"}, &actions),
            "Go?\n [Y/N] >Y\b\n" + Progress({}) + "File = C:\\R*.TXT\n    C:\\T\\R1.TXT\n" +
                "File = A:\\DRV\\ONE.SYS\n    C:\\T\\ONE.SYS\n" + kFinished);
}

// PATH stands after the first FILE and still applies to it: ONE.SYS lands in C:\FIRST\SUB. Copying
// therefore starts only once the section has been read. *.EXE matches nothing and ends the run, so
// the TWO.SYS pattern is not reached. In the second script not even the parent C:\NEVER may
// appear.
TEST_F(CopyScript, APatternThatMatchesNothingFailsBeforeItsDirectoryIsMade) {
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\FIRST\"\nEXEMSG=\"Go?\"\n"
                "FILE=\"A:\\DRV\\ONE.SYS\"\nPATH=CREATE,\"[SDRV][SDIR]\\SUB\"\n"
                "FILE=\"A:\\DRV\\*.EXE\"\nFILE=\"A:\\DRV\\TWO.SYS\"\n"),
            "Go?\n [Y/N] >Y\b\n" + Progress({"C:\\FIRST\\SUB\\ONE.SYS"}) + kCopyFailed);
  EXPECT_EQ(dos_.FileBytes("C:\\FIRST\\SUB\\ONE.SYS"), "one");
  EXPECT_FALSE(dos_.FileBytes("C:\\FIRST\\SUB\\TWO.SYS"));
  dos_.ClearConsole();
  EXPECT_EQ(
      Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\NEVER\\MADE\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\NONE\\*.*\"\n"),
      "Go?\n [Y/N] >Y\b\n" + Progress({}) + kCopyFailed);
  EXPECT_FALSE(dos_.DirectoryExists("C:\\NEVER"));
}

// The failure on ONE.SYS also ends the run: TWO.SYS matches the same pattern but is missing from
// the progress lines.
TEST_F(CopyScript, ExistingReadOnlyDestinationIsNotOverwritten) {
  dos_.AddFile("C:\\T\\ONE.SYS", "old", kAttributeReadOnly);
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\*.SYS\"\n"),
            "Go?\n [Y/N] >Y\b\n" + Progress({"C:\\T\\ONE.SYS"}) + kCopyFailed);
  EXPECT_EQ(dos_.FileBytes("C:\\T\\ONE.SYS"), "old");
}

TEST_F(CopyScript, FullDiskKeepsEarlierFilesAndLeavesNoPartialFile) {
  dos_.AddFile("C:\\T\\TWO.SYS", "previous version");
  const std::string script =
      "DRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\*.SYS\"\n"
      "FILE=\"A:\\DRV\\README.TXT\"\n";
  // Room for the first file, and for 15,000 bytes of the second.
  const std::string file = "[TITLE]\n[COPY]\n" + script + "[END]\n";
  // The script text itself takes space on C:, so its length is part of the sum; it must stay
  // identical to what Run builds. After the 3 bytes of ONE.SYS, 15,000 bytes remain for a file of
  // 25,000.
  dos_.SetFreeSpace('C', file.size() + 16 + 3 + 15000);
  EXPECT_EQ(Run(script),
            "Go?\n [Y/N] >Y\b\n" + Progress({"C:\\T\\ONE.SYS", "C:\\T\\TWO.SYS"}) + kCopyFailed);
  EXPECT_EQ(dos_.FileBytes("C:\\T\\ONE.SYS"), "one");
  // The older file stays whole; the partial copy is gone; README.TXT was never reached.
  EXPECT_EQ(dos_.FileBytes("C:\\T\\TWO.SYS"), "previous version");
  FindState found;
  // Searching with the hidden and system attributes would also reveal a leftover work file. Just
  // ONE.SYS and the old TWO.SYS may be there, so a new copy must not replace the old file until it
  // is complete.
  ASSERT_EQ(dos_.FindFirst("C:\\T\\*.*", kAttributeHidden | kAttributeSystem, found),
            DosError::kNone);
  EXPECT_EQ(found.matches.size(), 2u);
  EXPECT_EQ(dos_.open_files(), 0);
}

// Reading fails at offset 12,000 of 25,000, after the destination has been started. TWO.SYS did
// not exist in C:\T before, so a single match means that nothing of it was left behind.
TEST_F(CopyScript, ReadErrorRemovesThePartialCopy) {
  dos_.FailReadAt("A:\\DRV\\TWO.SYS", 12000);
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\*.SYS\"\n"),
            "Go?\n [Y/N] >Y\b\n" + Progress({"C:\\T\\ONE.SYS", "C:\\T\\TWO.SYS"}) + kCopyFailed);
  EXPECT_EQ(dos_.FileBytes("C:\\T\\ONE.SYS"), "one");
  FindState found;
  ASSERT_EQ(dos_.FindFirst("C:\\T\\*.*", 0, found), DosError::kNone);
  EXPECT_EQ(found.matches.size(), 1u);
}

// C:\T is a file, so \T\SUB cannot be created below it. No file name is printed, since the
// directory is made before the first progress line.
TEST_F(CopyScript, DestinationThatCannotBeMadeFails) {
  dos_.AddFile("C:\\T", "a file in the way");
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\T\\SUB\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\*.SYS\"\n"),
            "Go?\n [Y/N] >Y\b\n" + Progress({}) + kCopyFailed);
}

// PATH=ABSOLUTE requires an existing directory and NDMSG is the question asked when it is missing.
// Yes returns to the drive prompt, which now proposes the earlier answer D instead of the script's
// C.
TEST_F(CopyScript, MissingDirectoryAskedAgainWithThePreviousAnswers) {
  dos_.AddDrive('D');
  dos_.AddDirectory("D:\\HERE");
  const std::string statements =
      "DRV=FREE,\"C\"\nDIR=FREE,\"\\NONE\"\nPATH=ABSOLUTE,\"[SDRV][SDIR]\"\nDRVMSG=\"Drive?\"\n"
      "DIRMSG=\"Dir?\"\nNDMSG=\"Missing.\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\ONE.SYS\"\n";
  const std::string first =
      "\nDrive?\n" + Sjis("(A～E) >") + "C\bD\b\n\nDir?\n       >D:\\NONE\n\n";
  const std::string second =
      "Missing.\n [Y/N] >Y\b\n\nDrive?\n" + Sjis("(A～E) >") + "D\b\n\nDir?\n       >D:\\NONE";
  // After "d", the four Enters accept drive D, \NONE, the retry and D again. Four backspaces then
  // erase NONE, each echoed as "\b \b", HERE is typed, and the last two Enters finish the
  // directory and confirm the copy.
  EXPECT_EQ(Run(statements, "d\r\r\r\r" + std::string(4, '\b') + "HERE\r\r"),
            first + second + "\b \b\b \b\b \b\b \bHERE\n\nGo?\n [Y/N] >Y\b\n" +
                Progress({"D:\\HERE\\ONE.SYS"}) + kFinished);
  EXPECT_EQ(dos_.FileBytes("D:\\HERE\\ONE.SYS"), "one");
  dos_.ClearConsole();
  // Answering N to the missing directory ends the whole installation, with no further prompt.
  EXPECT_EQ(Run(statements, "d\r\rn\r"),
            first + "Missing.\n [Y/N] >Y\bN\b\n\n" + Sjis("インストールを中止しました。\n"));
}

TEST_F(CopyScript, AFixedDriveTextMustExpandToADrive) {
  const std::string report = "\nError : " + Sjis("文法に間違いがあります。\n") + "Line no. = 6\n" +
                             "Section Label = END\n";
  EXPECT_EQ(Run("DRV=LOCK,\"[sdrv]\"\nDIR=LOCK,\"\\T\"\nFILE=\"A:\\DRV\\*.*\"\n"), report);
  dos_.ClearConsole();
  EXPECT_EQ(Run("DRV=LOCK,\"\"\nDIR=LOCK,\"\\T\"\nFILE=\"A:\\DRV\\*.*\"\n"), report);
  EXPECT_FALSE(dos_.DirectoryExists("C:\\T"));
}

// Source and destination are the same path. A copy that emptied its destination before reading
// would destroy the only data, so the bytes are checked as well as the success message.
TEST_F(CopyScript, CopyingAFileOntoItselfKeepsIt) {
  EXPECT_EQ(Run("DRV=LOCK,\"A\"\nDIR=LOCK,\"\\DRV\"\nEXEMSG=\"Go?\"\nFILE=\"A:\\DRV\\ONE.SYS\"\n"),
            "Go?\n [Y/N] >Y\b\n" + Progress({"A:\\DRV\\ONE.SYS"}) + kFinished);
  EXPECT_EQ(dos_.FileBytes("A:\\DRV\\ONE.SYS"), "one");
}

// CopyFile takes the destination first and the source second. Without its buffer it must fail
// before leaving even an empty destination file.
TEST(CopyFile, NoBufferNoCopy) {
  MemoryDos dos;
  dos.AddFile("C:\\A.TXT", "a");
  dos.FailAllocationsOfAtLeast(kCopyBufferSize);
  EXPECT_FALSE(CopyFile(dos, "C:\\B.TXT", "C:\\A.TXT"));
  EXPECT_FALSE(dos.FileBytes("C:\\B.TXT"));
}

// The first call fails on the destination although the source exists, the second names a source
// that does not exist. Neither may leave a handle open.
TEST(CopyFile, DestinationThatCannotBeCreated) {
  MemoryDos dos;
  dos.AddFile("C:\\A.TXT", "a");
  dos.FailCreate("C:\\");
  EXPECT_FALSE(CopyFile(dos, "C:\\B.TXT", "C:\\A.TXT"));
  EXPECT_FALSE(CopyFile(dos, "C:\\B.TXT", "C:\\NONE.TXT"));
  EXPECT_EQ(dos.open_files(), 0);
}

}  // namespace
}  // namespace pellix::installer
