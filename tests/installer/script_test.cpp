// Whole information files run with every section acting, on the in-memory DOS machine: menus
// answered by scripted keys, programs and the branch on their exit codes, searches along an
// environment variable, forward jumps, END, and the report at the end.
#include <gtest/gtest.h>

#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::RunScript;
using testing::Sjis;

// The leading newline sets the report off from what was printed before it, as a blank line where
// that text ended its own line. The message is written here as UTF-8 and compared as CP932, the
// encoding of the console bytes. Lines such as "Section Label =" are added by the tests, since not
// every report carries them.
std::string Report(const char* message) {
  return "\nError : " + Sjis(message) + "\n";
}

// Each choice takes a different way out: FULL jumps over the other parts to DONE, MIN runs on into
// [QUIT], and QUIT meets an [END] that has [DONE] after it. Changing the order of the parts
// changes what all the menu tests below expect.
const char kMenuScript[] =
    "[TITLE]\n"
    "MSG=\"Setup\"\n"
    "[MENU]\n"
    "MSG=\"Choose:\"\n"
    "PARA=\"Full\",'1',\"[FULL]\"\n"
    "PARA=\"Minimal\",'2',\"[MIN]\"\n"
    "PARA=\"Quit\",'Q',\"[QUIT]\"\n"
    "PROMPT=ON\n"
    "[FULL]\n"
    "[ENDMSG]\n"
    "MSG=\"full\"\n"
    "[JUMP]\n"
    "LABEL=DONE\n"
    "[MIN]\n"
    "[ENDMSG]\n"
    "MSG=\"minimal\"\n"
    "[QUIT]\n"
    "[END]\n"
    "[DONE]\n"
    "[END]\n";

// PROMPT=ON puts the key list " [1/2/Q] " before the ">"; menus without it, as in two tests below,
// show the bare ">".
const std::string kMenuShown = "Setup\nChoose:\nFull\nMinimal\nQuit\n [1/2/Q] >";

TEST(Script, MenuChoiceJumpsToItsPartAndAJumpJoinsTheCommonEnd) {
  MemoryDos dos;
  dos.QueueKeys("1\r");
  // The chosen key is echoed, followed by a backspace, and Enter adds the newline, hence "1\b\n".
  // The ENDMSG text comes out at the end of the run, after the jump has passed MIN and QUIT.
  EXPECT_EQ(RunScript(dos, kMenuScript), kMenuShown + "1\b\nfull\n");
}

TEST(Script, APartThatRunsIntoTheNextPartsLabelEndsWithLabelNotFound) {
  MemoryDos dos;
  dos.QueueKeys("2\r");
  // With no jump under way, [QUIT] is read as a section name, and it is none, so the run stops
  // there. The end message collected in MIN is still printed ahead of the report.
  EXPECT_EQ(RunScript(dos, kMenuScript), kMenuShown + "2\b\nminimal\n" +
                                             Report("セクションラベルが見つかりません。") +
                                             "Section Label = QUIT\n");
}

TEST(Script, APartEndingWithEndWhileLabelsFollowEndsWithLabelNotFound) {
  MemoryDos dos;
  dos.QueueKeys("q\r");
  // The small q matches the key 'Q' and is echoed as the capital. The report names DONE, the label
  // standing after [END]; in the first test [END] is the last line and no report follows.
  EXPECT_EQ(RunScript(dos, kMenuScript), kMenuShown + "Q\b\n" +
                                             Report("セクションラベルが見つかりません。") +
                                             "Section Label = DONE\n");
}

TEST(Script, KeysEndingInAMenuAbortAfterTheEndMessages) {
  MemoryDos dos;
  dos.QueueKeys("3");
  // The offset 20 drops the menu script's own title: "[TITLE]\n" is 8 bytes and MSG="Setup" with
  // its newline is 12, so the rest begins at [MENU]. Editing those two lines means changing the
  // number. The key 3 fits no choice and leaves no echo, and then the queue is empty, which aborts
  // the run.
  EXPECT_EQ(
      RunScript(dos, std::string("[TITLE]\n[ENDMSG]\nMSG=\"bye\"\n") + (kMenuScript + 20)),
      "Choose:\nFull\nMinimal\nQuit\n [1/2/Q] >bye\n\n" + Sjis("インストールを中止しました。\n"));
}

TEST(Script, AMenuChoiceToALabelThatDoesNotFollowEndsTheRunWithoutReport) {
  MemoryDos dos;
  dos.QueueKeys("1\r");
  // Key 49 is the character '1'. Labels are sought forward only, and [J] already lies behind the
  // menu, so the search reads to the end of the file, passing [COPY] without running it.
  EXPECT_EQ(
      RunScript(dos,
                "[TITLE]\n[JUMP]\nLABEL=J\n[J]\n[MENU]\nPARA=49,\"[J]\"\n[COPY]\nFILE=\"X\"\n"),
      ">1\b\n");
}

TEST(Script, DefaultMenuKeyNeedsOnlyEnter) {
  MemoryDos dos;
  dos.QueueKeys("\r");
  // The later DEFAULT replaces the earlier one, so Enter alone picks 'B' and echoes it like a
  // typed key. The jump then passes [A].
  EXPECT_EQ(RunScript(dos,
                      "[TITLE]\n[MENU]\nPARA=\"a\",'A',\"[A]\"\nPARA=\"b\",'B',\"[B]\"\n"
                      "DEFAULT='b'\nDEFAULT='B'\n[A]\n[B]\n[ENDMSG]\nMSG=\"b\"\n[END]\n"),
            "a\nb\n>B\b\nb\n");
}

// A machine with a program C:\TOOLS\CHECK.EXE that records its words and the console it found,
// and ends with `exit_code`.
class CommandScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_.AddProgram("C:\\TOOLS\\CHECK.EXE", [this](const std::vector<std::string>& args) {
      calls_.push_back(args);
      // Taken before the program writes its own line, so it holds just what the installer had
      // already put on the console.
      console_seen_ = dos_.console();
      dos_.ConsoleWrite("<check>\n");
      return exit_code_;
    });
  }
  // The program reads exit_code_ when it is called, so it must be set before the run starts.
  // `branches` lands directly after FILE and therefore has to be complete PARA lines of the
  // COMMAND section. Both outcomes jump to [E], which keeps either part from running into the next
  // label.
  std::string Run(int exit_code, const std::string& branches) {
    exit_code_ = exit_code;
    return RunScript(dos_,
                     "[TITLE]\nMSG=\"T\"\n[COMMAND]\nFILE=\"[CDRV]\\TOOLS\\CHECK  /Q  [EDIR]\"\n" +
                         branches +
                         "[OK]\n[ENDMSG]\nMSG=\"ok\"\n[JUMP]\nLABEL=\"[E]\"\n[OTHER]\n"
                         "[ENDMSG]\nMSG=\"other\"\n[JUMP]\nLABEL=E\n[E]\n[END]\n");
  }
  MemoryDos dos_;
  int exit_code_ = 0;
  std::vector<std::vector<std::string>> calls_;
  std::string console_seen_;
};

TEST_F(CommandScript, RunsTheProgramWithItsWordsAfterTheConsoleWrittenSoFar) {
  EXPECT_EQ(Run(0, "PARA=0,\"[OK]\"\nPARA=D,\"[OTHER]\"\n"), "T\n<check>\nok\n");
  ASSERT_EQ(calls_.size(), 1u);
  // Argument 0 is the full path with the extension that was found, though the script names only
  // CHECK. The double blanks between words yield no empty arguments.
  EXPECT_EQ(calls_[0], (std::vector<std::string>{"C:\\TOOLS\\CHECK.EXE", "/Q", "\\SETUP"}));
  EXPECT_EQ(console_seen_, "T\n");
}

TEST_F(CommandScript, AnExitCodeWithoutBranchTakesTheDefault) {
  // Of two default branches the last one counts, and D may be written small. Numbered branches
  // work the other way round: there the first match wins.
  EXPECT_EQ(Run(3, "PARA=0,\"[OK]\"\nPARA=DEFAULT,\"[OK]\"\nPARA=d,\"[OTHER]\"\n"),
            "T\n<check>\nother\n");
}

TEST_F(CommandScript, TheFirstMatchingBranchCounts) {
  EXPECT_EQ(Run(7, "PARA=7,\"[OTHER]\"\nPARA='\\x07',\"[OK]\"\nPARA=7,\"[OK]\"\n"),
            "T\n<check>\nother\n");
}

TEST_F(CommandScript, AnExitCodeWithoutBranchOrDefaultFails) {
  EXPECT_EQ(Run(3, "PARA=0,\"[OK]\"\n"),
            "T\n<check>\n" + Report("外部コマンドの実行に失敗しました。") +
                "Line no. = 6\nFile Name = C:\\TOOLS\\CHECK  /Q  \\SETUP\nSection Label = OK\n");
}

TEST_F(CommandScript, ABranchWithoutLabelIsPassedOver) {
  // Exit code 0 does match the first PARA, but that has no label to go to, so the default is
  // taken.
  EXPECT_EQ(Run(0, "PARA=0\nPARA=D,\"[OTHER]\"\n"), "T\n<check>\nother\n");
}

TEST(Command, AProgramThatDoesNotExistFails) {
  MemoryDos dos;
  // The default branch answers exit codes only. A program that could not be started has none, so
  // PARA=D does not catch the failure.
  EXPECT_EQ(RunScript(dos, "[TITLE]\n[COMMAND]\nFILE=\"A:\\SETUP.EXE /Q\"\nPARA=D,\"[X]\"\n[X]\n"),
            Report("外部コマンドの実行に失敗しました。") +
                "Line no. = 5\nFile Name = A:\\SETUP.EXE /Q\nSection Label = X\n");
}

TEST(Command, WithoutFileNothingRunsAndTheRunFails) {
  MemoryDos dos;
  EXPECT_EQ(RunScript(dos, "[TITLE]\n[COMMAND]\nPARA=D,\"[X]\"\n[X]\n"),
            Report("外部コマンドの実行に失敗しました。") +
                "Line no. = 4\nFile Name = \nSection Label = X\n");
}

TEST(Command, ABatchFileRunsThroughComspec) {
  MemoryDos dos;
  std::vector<std::string> seen;
  dos.AddFile("C:\\SETUP\\PREPARE.BAT", "@echo off\r\n");
  dos.AddProgram("C:\\DOS\\COMMAND.COM", [&seen](const std::vector<std::string>& args) {
    seen = args;
    return 1;
  });
  dos.SetEnvironment("COMSPEC", "C:\\DOS\\COMMAND.COM");
  EXPECT_EQ(RunScript(dos,
                      "[TITLE]\n[COMMAND]\nFILE=\"[EDRV][EDIR]\\PREPARE x\"\n"
                      "PARA=1,\"[ONE]\"\n[ONE]\n[ENDMSG]\nMSG=\"one\"\n[END]\n"),
            "one\n");
  // PREPARE is found with its .BAT extension and handed to the COMSPEC program after "/c". The
  // exit code 1 that program returns is the one the branch sees.
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\DOS\\COMMAND.COM", "/c", "C:\\SETUP\\PREPARE.BAT",
                                            "x"}));
}

TEST(Command, LinesReadByTheJumpAfterAProgramAreCounted) {
  MemoryDos dos;
  dos.AddProgram("C:\\RUN.COM", [](const std::vector<std::string>&) { return 0; });
  EXPECT_EQ(
      RunScript(dos,
                "[TITLE]\n[COMMAND]\nFILE=\"C:\\RUN\"\nPARA=0,\"[GO]\"\n; five\n"
                "[SKIPPED]\nFILE=\"x\"\n[GO]\nbody\n[COPY]\nFILE=bad\n"),
      "\nError : " + Sjis("文法に間違いがあります。\n") + "Line no. = 11\nSection Label = COPY\n");
}

const char kSearchScript[] =
    "[TITLE]\n"
    "[SEARCH]\n"
    "FIND=\"DRIVER.SYS\",\"DRVPATH\",\"[MISSING]\"\n"
    "[ENDMSG]\n"
    "MSG=\"found [FDRV][FDIR]\"\n"
    "[JUMP]\n"
    "LABEL=E\n"
    "[MISSING]\n"
    "[ENDMSG]\n"
    "MSG=\"missing [FDRV][FDIR]\"\n"
    "[JUMP]\n"
    "LABEL=E\n"
    "[E]\n"
    "[END]\n";

struct SearchCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> files;
  // Without a value DRVPATH stays unset, which is not the same as setting it to an empty string.
  std::optional<std::string> variable;
  std::string console;
};

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, SetsFdrvAndFdirOrJumps) {
  MemoryDos dos;
  dos.AddDrive('D');
  dos.AddDirectory("C:\\WORK");
  dos.AddDirectory("D:\\LIB");
  // Moving away from the root matters: otherwise C:\DRIVER.SYS would be found as a file of the
  // current directory, and NotInTheVariable could not miss it.
  dos.SetCurrentDirectory("C:\\WORK");
  for (const std::string& f : GetParam().files) {
    dos.AddFile(f, "x");
  }
  if (GetParam().variable) {
    dos.SetEnvironment("DRVPATH", *GetParam().variable);
  }
  EXPECT_EQ(RunScript(dos, kSearchScript), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Places, SearchTest,
    ::testing::Values(
        SearchCase{"CurrentDirectoryFirst",
                   {"C:\\WORK\\DRIVER.SYS", "D:\\DRIVER.SYS"},
                   "D:\\",
                   "found C:\\WORK\n"},
        SearchCase{"RootThroughTheVariableLeavesFdirEmpty",
                   {"D:\\DRIVER.SYS"},
                   "C:\\NONE;;D:\\",
                   "found D:\n"},
        SearchCase{"EntriesInOrderWithAndWithoutSeparator",
                   {"D:\\LIB\\DRIVER.SYS", "C:\\DRIVER.SYS"},
                   ";D:\\LIB;C:\\",
                   "found D:\\LIB\n"},
        SearchCase{"EntryEndingInAColon", {"D:\\DRIVER.SYS"}, "D:", "found D:\n"},
        SearchCase{"RelativeEntryIsMadeFull",
                   {"C:\\WORK\\SUB\\DRIVER.SYS"},
                   "SUB",
                   "found C:\\WORK\\SUB\n"},
        SearchCase{"NotInTheVariable", {"C:\\DRIVER.SYS"}, "D:\\LIB", "missing C:\\\n"},
        SearchCase{"NoVariable", {"D:\\DRIVER.SYS"}, std::nullopt, "missing C:\\\n"},
        SearchCase{"DirectoriesAreNoFiles", {"D:\\DRIVER.SYS\\X"}, "D:\\", "missing C:\\\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Search, FileNameAndVariableAreExpandedWithinTheirLimits) {
  MemoryDos dos;
  dos.AddFile("C:\\SETUP\\DISK2\\DATA.CAB", "x");
  dos.AddFile("C:\\LIB\\X.LIB", "x");
  dos.SetEnvironment("PC:", "C:\\NONE;C:\\LIB");
  // [X] is both the target of a failed search and the common end. A miss would jump past ENDMSG
  // and print nothing, so the expected path proves that the file was found.
  const std::string tail = "[ENDMSG]\nMSG=\"[FDRV][FDIR]\"\n[JUMP]\nLABEL=X\n[X]\n[END]\n";
  // Found from the current directory C:\ by its expanded relative path.
  EXPECT_EQ(
      RunScript(dos, "[TITLE]\n[SEARCH]\nFIND=\"[EDIR]\\DISK2\\DATA.CAB\",\"NONE\",X\n" + tail),
      "C:\\SETUP\\DISK2\n");
  // "P[CDRV]" expands to "PC:", the odd variable name set above, which shows that the name is
  // expanded before the lookup.
  EXPECT_EQ(RunScript(dos, "[TITLE]\n[SEARCH]\nFIND=\"X.LIB\",\"P[CDRV]\",X\n" + tail),
            "C:\\LIB\n");
  // "[EDIR]PATH" is "\SETUPPATH", longer than the 9 bytes of a variable name.
  EXPECT_EQ(
      RunScript(dos, "[TITLE]\n[SEARCH]\nFIND=\"X.LIB\",\"[EDIR]PATH\",X\n" + tail),
      "\nError : " + Sjis("文法に間違いがあります。\n") + "Line no. = 3\nSection Label = SEARCH\n");
}

TEST(Search, WithoutFindIsASyntaxError) {
  MemoryDos dos;
  EXPECT_EQ(
      RunScript(dos, "[TITLE]\n[SEARCH]\n[END]\n"),
      "\nError : " + Sjis("文法に間違いがあります。\n") + "Line no. = 3\nSection Label = END\n");
}

TEST(Script, TitleIsShownEvenWhenTheHeaderFails) {
  MemoryDos dos;
  EXPECT_EQ(RunScript(dos, "[TITLE]\nMSG=\"t\"\n[VER]\nNUM=104\n[MENU]\n"),
            "t\n" + Report("情報ファイルのバージョンが違います。"));
}

}  // namespace
}  // namespace pellix::installer
