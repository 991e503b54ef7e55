// MODIFY sections on the in-memory DOS machine: confirmation, drive and directory choice, the
// target and backup paths, the order of the rewritten file, case-free search with first-match
// replacement, the written flags, and the old file that survives every failure.
#include <gtest/gtest.h>

#include "installer/modify.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::RunScript;
using testing::Sjis;

// The built-in question when a script has no EXEMSG. The default answer Y is shown and followed by
// a backspace, so that the next key is drawn over it.
const std::string kConfirm =
    Sjis(
        "システムを起動するドライブの 'CONFIG.SYS', 'AUTOEXEC.BAT' を変更します。\n"
        "（元のファイルは 'CONFIG.LOG', 'AUTOEXEC.LOG' に保存されます。）\n"
        "よろしいですか ?\n") +
    " [Y/N] >Y\b";
const std::string kComplete = Sjis(
    "\n'CONFIG.SYS', 'AUTOEXEC.BAT' を変更しました。\n"
    "（元のファイルは 'CONFIG.LOG', 'AUTOEXEC.LOG' に保存されています。）\n");
// Fixes the target to the root of the boot drive. With both values locked neither is asked for,
// and the confirmation is the only prompt.
const std::string kRoot = "DRV=LOCK,\"[BDRV]\"\nDIR=LOCK,\"\\\"\n";

class ModifyScript : public ::testing::Test {
 protected:
  std::string Run(const std::string& statements, const std::string& keys = "\r") {
    dos_.QueueKeys(keys);
    return RunScript(dos_, "[TITLE]\n[MODIFY]\n" + statements + "[END]\n");
  }
  // Gives a missing file a text of its own, so that it cannot be mistaken for an empty one.
  std::string Bytes(const char* path) { return dos_.FileBytes(path).value_or("<none>"); }
  MemoryDos dos_;
};

TEST_F(ModifyScript, FixedRootOfTheBootDriveAsksOnlyForTheConfirmation) {
  dos_.AddFile("C:\\CONFIG.SYS", "FILES=30\r\nDEVICE=C:\\OLD\\DRV.SYS /X\r\nBUFFERS=20\r\n");
  // A backup from an earlier run is in the way and must be replaced by the present file.
  dos_.AddFile("C:\\CONFIG.LOG", "an older backup");
  // The search text is in lower case and still finds the line.
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nSEARCH=\"drv.sys\",\"DEVICE=[BDRV]\\NEW\\DRV.SYS\"\n"
                        "WRITE=HEAD,\"REM [MDRV][MDIR]\"\nWRITE=TAIL,\"LASTDRIVE=Z\"\n"),
            kConfirm + "\n" + kComplete);
  // The whole line gives way to the new text, so the old "/X" is gone. [BDRV] became "C:", and
  // [MDRV][MDIR] became "C:\".
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"),
            "REM C:\\\r\nFILES=30\r\nDEVICE=C:\\NEW\\DRV.SYS\r\nBUFFERS=20\r\nLASTDRIVE=Z\r\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.LOG"), "FILES=30\r\nDEVICE=C:\\OLD\\DRV.SYS /X\r\nBUFFERS=20\r\n");
}

// One rewrite of AUTOEXEC.BAT. An old_file without a value means that the file does not exist at
// the start, and then no backup may appear either.
struct RewriteCase {
  const char* name;
  std::optional<std::string> old_file;
  std::string rules;
  std::string result;
};

class RewriteTest : public ModifyScript, public ::testing::WithParamInterface<RewriteCase> {};

// The new file is built in a fixed order, whatever the order of the rules in the script: HEAD
// lines, the old lines with their replacements, the texts of SEARCH rules that replaced nothing,
// and TAIL lines.
TEST_P(RewriteTest, WritesHeadOldAndReplacedUnmatchedAndTailLines) {
  if (GetParam().old_file) {
    dos_.AddFile("C:\\AUTOEXEC.BAT", *GetParam().old_file);
  }
  EXPECT_EQ(Run(kRoot + "FILE=\"AUTOEXEC.BAT\"\n" + GetParam().rules), kConfirm + "\n" + kComplete);
  EXPECT_EQ(Bytes("C:\\AUTOEXEC.BAT"), GetParam().result);
  // The backup must hold the old file byte for byte, before any change of line ends.
  EXPECT_EQ(Bytes("C:\\AUTOEXEC.LOG"), GetParam().old_file.value_or("<none>"));
}

// Where two rules fit one line, the earlier takes it: "PATH C:\DOS;C:\WIN" becomes "second"
// because the WIN rule comes first, and "first" is then written after the old lines, as it
// replaced none. In text mode a lone LF is written as CR LF, a lone CR stays, and Ctrl-Z ends the
// text.
INSTANTIATE_TEST_SUITE_P(
    Files, RewriteTest,
    ::testing::Values(
        RewriteCase{
            "OnlyTheFirstMatchingLineIsReplaced", "1\r\n2\r\nSET X=1\r\n4\r\n5\r\n6\r\nSET X=2\r\n",
            "SEARCH=\"set x\",\"SET X=9\"\n", "1\r\n2\r\nSET X=9\r\n4\r\n5\r\n6\r\nSET X=2\r\n"},
        RewriteCase{"TextFoundNowhereGoesBeforeTheTail", "A\r\nB\r\n",
                    "WRITE=TAIL,\"T\"\nSEARCH=\"none\",\"S\"\nWRITE=HEAD,\"H\"\n",
                    "H\r\nA\r\nB\r\nS\r\nT\r\n"},
        RewriteCase{
            "TheEarlierOfTwoRulesReplacesALineWithBothTexts", "PATH C:\\DOS;C:\\WIN\r\nX\r\n",
            "SEARCH=\"WIN\",\"second\"\nSEARCH=\"DOS\",\"first\"\n", "second\r\nX\r\nfirst\r\n"},
        RewriteCase{"LaterRuleStillReplacesAnotherLine", "DOS WIN\r\nDOS\r\n",
                    "SEARCH=\"WIN\",\"a\"\nSEARCH=\"DOS\",\"b\"\n", "a\r\nb\r\n"},
        RewriteCase{"NoOldFile", std::nullopt,
                    "WRITE=TAIL,\"T1\"\nSEARCH=\"x\",\"S1\"\nWRITE=HEAD,\"H1\"\nWRITE=TAIL,\"T2\"\n"
                    "WRITE=HEAD,\"H2\"\n",
                    "H1\r\nH2\r\nS1\r\nT1\r\nT2\r\n"},
        RewriteCase{"EmptySearchTextReplacesTheFirstLine", "A\r\nB\r\n", "SEARCH=\"\",\"Z\"\n",
                    "Z\r\nB\r\n"},
        RewriteCase{"LoneCrAndCtrlZAreTextModeAsDosReadsIt",
                    std::string("A\rB\nC\r\n\x1A"
                                "after end",
                                16),
                    "WRITE=TAIL,\"T\"\n", "A\rB\r\nC\r\nT\r\n"},
        RewriteCase{"ALastLineWithoutLineEndIsNotJoined", "@ECHO OFF\r\nPATH C:\\DOS",
                    "WRITE=TAIL,\"SET P=1\"\n", "@ECHO OFF\r\nPATH C:\\DOS\r\nSET P=1\r\n"},
        RewriteCase{"LongLinesAreKeptWhole", std::string(400, 'x') + "KEY\r\n",
                    "SEARCH=\"key\",\"replaced\"\n", "replaced\r\n"},
        // 0x83 0x8B: the second byte of a double-byte character is no ASCII letter.
        RewriteCase{"DoubleByteSecondBytesAreNotFolded", "\x83\x8B\r\nk\r\n",
                    "SEARCH=\"k\",\"found\"\n", "\x83\x8B\r\nfound\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModifyScript, BackNameAndFilesWithoutExtension) {
  dos_.AddFile("C:\\CONFIG.SYS", "old\r\n");
  dos_.AddFile("C:\\STARTUP", "start\r\n");
  // BACK applies to its own FILE only: STARTUP, the next file, gets the default name. It has no
  // extension, so ".LOG" is added.
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nBACK=\"CONFIG.OLD\"\nWRITE=HEAD,\"new\"\n"
                        "FILE=\"STARTUP\"\nWRITE=HEAD,\"new\"\n"),
            kConfirm + "\n" + kComplete);
  EXPECT_EQ(Bytes("C:\\CONFIG.OLD"), "old\r\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.LOG"), "<none>");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "new\r\nold\r\n");
  EXPECT_EQ(Bytes("C:\\STARTUP.LOG"), "start\r\n");
  EXPECT_EQ(Bytes("C:\\STARTUP"), "new\r\nstart\r\n");
}

TEST(BackupPath, ExtensionOfTheFileNameBecomesLog) {
  EXPECT_EQ(DefaultBackupPath("C:\\CONFIG.SYS"), "C:\\CONFIG.LOG");
  EXPECT_EQ(DefaultBackupPath("C:\\MY.DIR\\CONFIG.SYS"), "C:\\MY.DIR\\CONFIG.LOG");
  EXPECT_EQ(DefaultBackupPath("C:\\MY.DIR\\STARTUP"), "C:\\MY.DIR\\STARTUP.LOG");
  // The name is cut at its first dot, not its last, so A.B.C becomes A.LOG. The dot in a directory
  // such as MY.DIR is not taken into account.
  EXPECT_EQ(DefaultBackupPath("C:\\A.B.C"), "C:\\A.LOG");
}

TEST_F(ModifyScript, DeclinedConfirmationShowsTheSkipTextAndChangesNothing) {
  dos_.AddFile("C:\\CONFIG.SYS", "old\r\n");
  // The N is drawn over the default Y, then Enter confirms it.
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"new\"\n", "n\r"),
            kConfirm + "N\b\n\n" + Sjis("環境ファイルの変更を行いませんでした。\n"));
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "old\r\n");
  // No backup appears, so the refusal takes effect before any file is moved.
  EXPECT_EQ(Bytes("C:\\CONFIG.LOG"), "<none>");
}

TEST_F(ModifyScript, PromptsForDriveAndDirectoryAndShowsThePathWhenVerbose) {
  dos_.AddDrive('D');
  dos_.AddDirectory("D:\\BOOT");
  dos_.AddFile("C:\\SETUP\\INSTALL.DAT",
               "[TITLE]\n[MODIFY]\nDRV=FREE,\"[BDRV]\"\nDIR=FREE,\"\\boot\"\nEXEMSG=\"Go?\"\n"
               "DRVMSG=\"Drive?\"\nDIRMSG=\"Dir?\"\nCOMP=\"Done [MDRV][MDIR]\"\n"
               "FILE=\"X.INI\"\nWRITE=TAIL,\"A=1\"\n[END]\n");
  // Enter accepts the confirmation, "d" and Enter choose the drive, and the last Enter accepts the
  // suggested directory.
  dos_.QueueKeys("\rd\r\r");
  ScriptActions actions;
  // The drive prompt first offers C, the boot drive, which D then overwrites. The directory
  // default "\boot" is shown in upper case behind the chosen drive. With -d the resulting path is
  // printed as well.
  EXPECT_EQ(testing::RunInstall(dos_, {"C:\\SETUP\\INSTALL.EXE", "-d"}, &actions),
            "Go?\n [Y/N] >Y\b\n\nDrive?\n" + Sjis("(A～E) >") +
                "C\bD\b\n\nDir?\n       >D:\\BOOT\n\nPATH=D:\\BOOT\n\nDone D:\\BOOT\n");
  EXPECT_EQ(Bytes("D:\\BOOT\\X.INI"), "A=1\r\n");
}

TEST_F(ModifyScript, MissingDirectoryModeOneRetryDeclinedIsAborted) {
  // Without a PATH statement a missing directory leads to NDMSG and a question. The keys accept
  // the confirmation first and then answer this question with N.
  EXPECT_EQ(
      Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\NONE\"\nNDMSG=\"Missing.\"\nFILE=\"A.INI\"\n", "\rn\r"),
      kConfirm + "\nMissing.\n [Y/N] >Y\bN\b\n\n" + Sjis("インストールを中止しました。\n"));
  EXPECT_FALSE(dos_.DirectoryExists("C:\\NONE"));
}

TEST_F(ModifyScript, PathModeZeroMakesTheDirectory) {
  // PATH=CREATE makes the directory without a question, and both missing levels at once.
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\NEW\\DIR\"\nPATH=CREATE,\"[MDRV][MDIR]\"\n"
                "FILE=\"A.INI\"\nWRITE=HEAD,\"x\"\n"),
            kConfirm + "\n" + kComplete);
  EXPECT_EQ(Bytes("C:\\NEW\\DIR\\A.INI"), "x\r\n");
}

TEST_F(ModifyScript, DirectoryThatCannotBeMadeIsAFileAccessError) {
  // A file already has the name that the first directory level needs, so neither level can be
  // made. The error names the whole directory, not the level that failed.
  dos_.AddFile("C:\\NEW", "in the way");
  EXPECT_EQ(Run("DRV=LOCK,\"C\"\nDIR=LOCK,\"\\NEW\\DIR\"\nPATH=CREATE,\"[MDRV][MDIR]\"\n"
                "FILE=\"A.INI\"\n"),
            kConfirm + "\n\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                "File Name = C:\\NEW\\DIR\n");
}

// A line belongs to the first rule whose text it contains, even when that rule has already been
// used. The second "k" in A.INI therefore meets the first rule again and stays as it is; the rule
// for "s" never gets a line, and its text goes after the old ones. Rules of A.INI do not reach
// B.INI.
TEST_F(ModifyScript, WrittenFlagsMakeEachRuleActOnce) {
  dos_.AddFile("C:\\A.INI", "k\r\nk\r\n");
  dos_.AddFile("C:\\B.INI", "k\r\n");
  EXPECT_EQ(Run(kRoot + "FILE=\"A.INI\"\nSEARCH=\"k\",\"r\"\nSEARCH=\"k\",\"s\"\n"
                        "FILE=\"B.INI\"\nSEARCH=\"k\",\"t\"\n"),
            kConfirm + "\n" + kComplete);
  EXPECT_EQ(Bytes("C:\\A.INI"), "r\r\nk\r\ns\r\n");
  EXPECT_EQ(Bytes("C:\\B.INI"), "t\r\n");
}

const std::string kAccessError =
    "\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n");

TEST_F(ModifyScript, OldFileThatCannotBeMovedAsideIsNotOverwritten) {
  dos_.AddFile("C:\\CONFIG.SYS", "old\r\n");
  // Moving the old file to its backup name is refused. Writing on regardless would destroy the
  // only copy, so the run stops.
  dos_.FailRename("C:\\CONFIG.SYS");
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"new\"\n"),
            kConfirm + "\n" + kAccessError + "File Name = C:\\CONFIG.SYS\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "old\r\n");
}

TEST_F(ModifyScript, BackupInTheTargetsPlaceIsRefused) {
  dos_.AddFile("C:\\CONFIG.SYS", "old\r\n");
  // The backup name is the target in other letters. The comparison must ignore case, or the old
  // file would be lost under the new one.
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nBACK=\"config.sys\"\nWRITE=HEAD,\"new\"\n"),
            kConfirm + "\n" + kAccessError + "File Name = C:\\CONFIG.SYS\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "old\r\n");
}

TEST_F(ModifyScript, NewFileThatCannotBeCreatedLeavesTheOldFileAndItsBackup) {
  dos_.AddFile("C:\\CONFIG.SYS", "old\r\n");
  dos_.AddFile("C:\\CONFIG.LOG", "older\r\n");
  // A fault on the root directory stops the creation of every file in it, whatever name the new
  // file is first given.
  dos_.FailCreate("C:\\");
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"new\"\n"),
            kConfirm + "\n" + kAccessError + "File Name = C:\\CONFIG.SYS\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "old\r\n");
  // The older backup is still there, so it may not be given up before the new file can be created.
  EXPECT_EQ(Bytes("C:\\CONFIG.LOG"), "older\r\n");
}

TEST_F(ModifyScript, FullDiskPutsTheOldFileBack) {
  // The old file takes 1012 bytes: 10 for the first line and 1002 for the second.
  const std::string old = "FILES=30\r\n" + std::string(1000, 'x') + "\r\n";
  dos_.AddFile("C:\\CONFIG.SYS", old);
  const std::string statements = kRoot + "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"new\"\n";
  // Rebuilds the script text that Run makes, because the script itself takes up space on drive C.
  // It must stay the same as the text in Run, or the limit below is off.
  const std::string file = "[TITLE]\n[MODIFY]\n" + statements + "[END]\n";
  // Room for the script and the old file plus 100 bytes. The rewritten file needs more than 1000,
  // so the disk fills up while it is being written.
  dos_.SetFreeSpace('C', file.size() + old.size() + 100);
  EXPECT_EQ(Run(statements), kConfirm + "\n" + kAccessError + "File Name = C:\\CONFIG.SYS\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), old);
  // The failed run leaves no backup behind, and every handle is closed on the way out.
  EXPECT_EQ(Bytes("C:\\CONFIG.LOG"), "<none>");
  EXPECT_EQ(dos_.open_files(), 0);
}

TEST_F(ModifyScript, ReadErrorInTheOldFilePutsItBack) {
  dos_.AddFile("C:\\CONFIG.SYS", "FILES=30\r\nBUFFERS=20\r\n");
  dos_.FailReadAt("C:\\CONFIG.SYS", 4);  // the fault moves with the file to its backup path
  // The same fault is set on the backup path, so the read fails under whichever name the old file
  // is read.
  dos_.FailReadAt("C:\\CONFIG.LOG", 4);
  EXPECT_EQ(Run(kRoot + "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"new\"\n"),
            kConfirm + "\n" + kAccessError + "File Name = C:\\CONFIG.SYS\n");
  EXPECT_EQ(Bytes("C:\\CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
}

TEST_F(ModifyScript, ReferenceErrorInARuleLeavesTheFileAsItWasAndLaterFilesUntouched) {
  dos_.AddFile("C:\\A.INI", "a\r\n");
  dos_.AddFile("C:\\B.INI", "b\r\n");
  EXPECT_EQ(Run(kRoot + "FILE=\"A.INI\"\nWRITE=HEAD,\"ok\"\nWRITE=TAIL,\"[BAD]\"\n"
                        "FILE=\"B.INI\"\nWRITE=HEAD,\"x\"\n"),
            kConfirm + "\n\nError : " + Sjis("文法に間違いがあります。\n") +
                "Line no. = 10\nSection Label = END\n");
  EXPECT_EQ(Bytes("C:\\A.INI"), "a\r\n");
  EXPECT_EQ(Bytes("C:\\A.LOG"), "<none>");
  // An error in one file stops the run before the next one is touched.
  EXPECT_EQ(Bytes("C:\\B.INI"), "b\r\n");
}

TEST_F(ModifyScript, RunningTwiceKeepsTheFirstRewriteAsTheBackup) {
  dos_.AddFile("C:\\A.INI", "a\r\n");
  const std::string statements = kRoot + "FILE=\"A.INI\"\nWRITE=HEAD,\"h\"\n";
  Run(statements);
  // Drops the output of the first run, so that the text compared below is that of the second
  // alone.
  dos_.ClearConsole();
  EXPECT_EQ(Run(statements), kConfirm + "\n" + kComplete);
  // The backup is always the file as it was just before the last run. After two runs it holds the
  // first rewrite, and the original "a" alone is no longer kept.
  EXPECT_EQ(Bytes("C:\\A.LOG"), "h\r\na\r\n");
  EXPECT_EQ(Bytes("C:\\A.INI"), "h\r\nh\r\na\r\n");
}

TEST(ContainsText, AsciiLettersWithoutRegardToCase) {
  EXPECT_TRUE(ContainsText("DEVICE=HIMEM.SYS\n", "himem"));
  // An empty text is found in any line, even an empty one. This is why a SEARCH with an empty text
  // replaces the first line.
  EXPECT_TRUE(ContainsText("x", ""));
  EXPECT_TRUE(ContainsText("", ""));
  EXPECT_FALSE(ContainsText("HIMEM", "himem.sys"));
  // 0x8B lies 0x20 above "k" (0x6B), the same distance as between upper and lower case, so folding
  // it as a letter would give a false match.
  EXPECT_FALSE(ContainsText("\x83\x8B", "k"));  // 0x8B is a second byte
  EXPECT_TRUE(ContainsText("a\x83\x8B", "\x83\x8B"));
  // The first two bytes, 0x83 0x83, are one character. The searched pair would begin at its second
  // byte, so the search must move on by characters and not by bytes.
  EXPECT_FALSE(ContainsText("\x83\x83\x8B", "\x83\x8B"));  // only at a character's start
}

}  // namespace
}  // namespace pellix::installer
