// The command line, the program directory, the usage screen and the error report.
#include <gtest/gtest.h>

#include "installer/entry.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::RunInstall;
using testing::Sjis;

// One command line, without the program name, and the options expected from it. When path_given is
// false, path is expected to be empty.
struct OptionCase {
  std::vector<std::string> args;
  bool help;
  bool verbose;
  bool path_given;
  std::string path;
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, ParsesTheCommandLine) {
  const OptionCase& c = GetParam();
  const InstallOptions o = ParseCommandLine(c.args);
  EXPECT_EQ(o.help_requested, c.help);
  EXPECT_EQ(o.verbose, c.verbose);
  EXPECT_EQ(o.script_path_given, c.path_given);
  EXPECT_EQ(o.script_path, c.path);
}

// Switches take "/" or "-" and a single letter in either case. Longer or unknown ones such as
// /HELP and /X are ignored, and a lone "/" or "-" is not taken as a path. With several paths the
// last one wins, and a path is cut to 128 characters, so 200 become 128.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(
        OptionCase{{}, false, false, false, ""}, OptionCase{{"/h"}, true, false, false, ""},
        OptionCase{{"-H"}, true, false, false, ""}, OptionCase{{"/?"}, true, false, false, ""},
        OptionCase{{"-?"}, true, false, false, ""}, OptionCase{{"/HELP"}, false, false, false, ""},
        OptionCase{{"/X"}, false, false, false, ""}, OptionCase{{"/d"}, false, true, false, ""},
        OptionCase{{"/d", "-D"}, false, true, false, ""},
        OptionCase{{"/", "-"}, false, false, false, ""},
        OptionCase{{"A.DAT", "/D", "B.DAT"}, false, true, true, "B.DAT"},
        OptionCase{{std::string(200, 'P')}, false, false, true, std::string(128, 'P')}));

// directory carries no trailing backslash, not even for a root: A:\INSTALL.EXE gives "A:".
// ScriptPath adds the separator itself.
struct PathCase {
  std::string argument0;
  std::string directory;
  std::string base;
};

class ProgramPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ProgramPathTest, DirectoryAndBaseName) {
  EXPECT_EQ(ProgramDirectory(GetParam().argument0), GetParam().directory);
  EXPECT_EQ(ProgramBaseName(GetParam().argument0), GetParam().base);
}

// A space ends the program path, so "extra words" is dropped. The base name stops at the first
// dot, so SETUP.X.EXE gives SETUP. Only a backslash ends a directory: B:SETUP.X.EXE has an empty
// directory, and the drive prefix is kept out of the base name too.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramPathTest,
    ::testing::Values(PathCase{"C:\\SETUP\\INSTALL.EXE", "C:\\SETUP", "INSTALL"},
                      PathCase{"A:\\INSTALL.EXE", "A:", "INSTALL"},
                      PathCase{"A:\\SETUP.EXE extra words", "A:", "SETUP"},
                      PathCase{"INSTALL", "", "INSTALL"}, PathCase{"B:SETUP.X.EXE", "", "SETUP"},
                      // A directory whose name ends in a double-byte character with a "\"
                      // as its second byte (0x83 0x5C) is not cut inside that character.
                      PathCase{"C:\\\x83\x5C\\INST.EXE", "C:\\\x83\x5C", "INST"}));

// The separator is added even to an empty directory, so a program started without a path looks in
// the root of the current drive.
TEST(DefaultScriptPath, IsInstallDatInTheProgramDirectory) {
  EXPECT_EQ(ScriptPath({}, "C:\\SETUP"), "C:\\SETUP\\INSTALL.DAT");
  EXPECT_EQ(ScriptPath({}, ""), "\\INSTALL.DAT");
}

// A space at the front and none at the end show that the text is padded on the left. The size is
// an ASSERT because front() and back() are undefined on an empty string.
TEST(PublisherLine, Is75CharactersWithTheTextOnTheRight) {
  const std::string line = PublisherLine();
  ASSERT_EQ(line.size(), kPublisherLineWidth);
  EXPECT_EQ(line.front(), ' ');
  EXPECT_NE(line.back(), ' ');
}

// /? wins over the file name given with it: X.DAT does not exist here, yet no file error is
// printed. Two banner characters are spelled as raw bytes to pin their encoding; the second byte
// of one of them, 0x5C, is also the code of a backslash.
TEST(UsageScreen, IsWrittenByteForByte) {
  MemoryDos dos;
  const std::string expected =
      // The banner, with its "≡" as 0x81 0xDF and "ソ" as 0x83 0x5C.
      "\x81\xDF\x81\xDF\x81\xDF\x81\xDF      Velmora   \x83\x5C" +
      Sjis("フトウェアインストーラ     Ver 1.03A      ≡≡≡≡\n") + PublisherLine() + "\n\n" +
      Sjis("【使用方法】\n\n") + "    SETUP [Info File]\n\n" +
      Sjis("            [Info File] 指定がない場合はデフォルトで 'INSTALL.DAT'\n") +
      Sjis("            ファイルを読み込みます。\n\n") +
      Sjis("   ★注意★ 情報ファイルは'SETUP.EXE'と同じディレクトリ\n") +
      Sjis("            に存在する必要があります。\n");
  EXPECT_EQ(RunInstall(dos, {"A:\\SETUP.EXE", "X.DAT", "/?"}), expected);
}

struct ReportCase {
  ResultCode code;
  std::string expected;
};

class ErrorReportTest : public ::testing::TestWithParam<ReportCase> {};

// Every context field set here has its own distinct value, so a report that picked the wrong field
// would show the wrong text.
TEST_P(ErrorReportTest, WritesTheCodesLines) {
  MemoryDos dos;
  ErrorContext context;
  context.line_counter = 12;
  context.current_file_name = "C:\\CONFIG.SYS";
  context.current_section_label = "copy";
  context.searched_label = "NEXT";
  context.command_text = "A:\\SETUP.EXE /Q";
  ReportResult(dos, GetParam().code, context);
  EXPECT_EQ(dos.console(), GetParam().expected);
}

// The two labels share one caption: LabelNotFound prints the label searched for, SyntaxError and
// CommandFailed the current section. CommandFailed puts the command text under "File Name =".
// Aborted has no "Error :" prefix, and the ordinary results as well as the values 6 and 10 print
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorReportTest,
    ::testing::Values(
        ReportCase{ResultCode::EndOfScript, ""}, ReportCase{ResultCode::Continue, ""},
        ReportCase{static_cast<ResultCode>(6), ""}, ReportCase{static_cast<ResultCode>(10), ""},
        ReportCase{ResultCode::OutOfMemory, "\nError : " + Sjis("メモリが足りません。\n")},
        ReportCase{
            ResultCode::LabelNotFound,
            "\nError : " + Sjis("セクションラベルが見つかりません。\n") + "Section Label = NEXT\n"},
        ReportCase{ResultCode::FileAccessError,
                   "\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                       "File Name = C:\\CONFIG.SYS\n"},
        ReportCase{ResultCode::SyntaxError, "\nError : " + Sjis("文法に間違いがあります。\n") +
                                                "Line no. = 12\nSection Label = copy\n"},
        ReportCase{ResultCode::VersionMismatch,
                   "\nError : " + Sjis("情報ファイルのバージョンが違います。\n")},
        ReportCase{ResultCode::CommandFailed,
                   "\nError : " + Sjis("外部コマンドの実行に失敗しました。\n") +
                       "Line no. = 12\nFile Name = A:\\SETUP.EXE /Q\nSection Label = copy\n"},
        ReportCase{ResultCode::Aborted, "\n" + Sjis("インストールを中止しました。\n")},
        ReportCase{ResultCode::CopyFailed,
                   "\nError : " + Sjis("ファイルのコピー中にエラーが発生しました。\n")}));

// A line counter of 0 counts as not set, like an empty text. The whole item line is left out then,
// not just its value. The three reports follow each other on one console.
TEST(ErrorReport, LeavesOutItemsThatAreNotSet) {
  MemoryDos dos;
  ErrorContext context;  // line counter 0, nothing set
  ReportResult(dos, ResultCode::SyntaxError, context);
  ReportResult(dos, ResultCode::LabelNotFound, context);
  ReportResult(dos, ResultCode::CommandFailed, context);
  EXPECT_EQ(dos.console(), "\nError : " + Sjis("文法に間違いがあります。\n") +
                               "\nError : " + Sjis("セクションラベルが見つかりません。\n") +
                               "\nError : " + Sjis("外部コマンドの実行に失敗しました。\n"));
}

// The directory exists but the file does not. The report must name the full path built from the
// program directory, since the user never typed it.
TEST(InstallMain, MissingFileReportsThePathTried) {
  MemoryDos dos;
  dos.AddDirectory("C:\\SETUP");
  EXPECT_EQ(RunInstall(dos, {"C:\\SETUP\\INSTALL.EXE"}),
            "\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                "File Name = C:\\SETUP\\INSTALL.DAT\n");
}

// Both directories hold an INSTALL.DAT with a different message, so the output tells which one was
// opened. The current directory is set to the one that the default must not use.
TEST(InstallMain, DefaultFileIsInTheProgramDirectoryWhateverTheCurrentDirectory) {
  MemoryDos dos;
  dos.AddFile("C:\\SETUP\\INSTALL.DAT", "[TITLE]\nMSG=\"from setup\"\n[END]\n");
  dos.AddFile("C:\\TOOLS\\INSTALL.DAT", "[TITLE]\nMSG=\"from tools\"\n[END]\n");
  ASSERT_TRUE(dos.SetCurrentDirectory("C:\\TOOLS"));
  EXPECT_EQ(RunInstall(dos, {"C:\\SETUP\\INSTALL.EXE"}), "from setup\n");
  // A given relative path is opened relative to the current directory.
  EXPECT_EQ(RunInstall(dos, {"C:\\SETUP\\INSTALL.EXE", "INSTALL.DAT"}), "from tools\n");
}

// Covers the usage screen, a missing file and a script that asks for version 999. Callers cannot
// tell failure from success by the exit status; the console text is what reports it.
TEST(InstallMain, ExitStatusIsAlwaysZero) {
  MemoryDos dos;
  CheckOnlyActions actions;
  EXPECT_EQ(InstallMain(dos, {"C:\\INSTALL.EXE", "/?"}, actions), 0);
  EXPECT_EQ(InstallMain(dos, {"C:\\INSTALL.EXE", "MISSING.DAT"}, actions), 0);
  dos.AddFile("C:\\BAD.DAT", "[VER]\nNUM=999\n[END]\n");
  EXPECT_EQ(InstallMain(dos, {"C:\\INSTALL.EXE", "BAD.DAT"}, actions), 0);
}

}  // namespace
}  // namespace pellix::installer
