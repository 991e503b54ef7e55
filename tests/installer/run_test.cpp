// Whole runs of information files on the in-memory DOS machine: the two phases, the title and
// end messages, jumps, END, and the error report with its line and label.
#include <gtest/gtest.h>

#include "installer/interpreter.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::DefaultTitle;
using testing::RunScriptText;
using testing::Sjis;

// The line is the last one read and the label the last one met. An error found only when a section
// is complete therefore names the label after that section.
std::string SyntaxReport(int line, const std::string& label) {
  return "\nError : " + Sjis("文法に間違いがあります。\n") + "Line no. = " + std::to_string(line) +
         "\nSection Label = " + label + "\n";
}

// This report has no line number, and it drops the label line altogether when there is no label to
// show.
std::string LabelReport(const std::string& label) {
  std::string r = "\nError : " + Sjis("セクションラベルが見つかりません。\n");
  if (!label.empty()) {
    r += "Section Label = " + label + "\n";
  }
  return r;
}

// Records which sections acted, and takes the first choice's label of each MENU.
class RecordingActions : public CheckOnlyActions {
 public:
  ResultCode Menu(Interpreter& run, MenuSection& menu) override {
    log += "MENU ";
    // The result of the jump is handed back to the run, so the menu steers it just as a JUMP
    // section would.
    return menu.choice_count > 0 ? run.Jump(menu.choices[0].label) : ResultCode::Continue;
  }
  ResultCode Command(Interpreter& run, CommandSection& command) override {
    log += std::string("COMMAND(") + command.command_text + ") ";
    // The error report takes its "File Name" for a failed command from here.
    run.errors().command_text = command.command_text;
    return command_result;
  }
  ResultCode Copy(Interpreter&, CopySection& copy) override {
    log += "COPY(" + std::to_string(copy.file_count) + ") ";
    return ResultCode::Continue;
  }
  ResultCode Modify(Interpreter&, ModifySection& modify) override {
    log += "MODIFY(" + std::to_string(modify.file_count) + ") ";
    return ResultCode::Continue;
  }
  std::string log;
  ResultCode command_result = ResultCode::Continue;
};

TEST(Run, VerAndTitleOnlyShowTheTitleAndEndWithoutReport) {
  MemoryDos dos;
  // Version 103 is accepted, and the end of the file serves as well as an END section. The percent
  // sign has to appear as written.
  EXPECT_EQ(RunScriptText(dos, "[VER]\nNUM=103\n[TITLE]\nMSG=\"  Driver\"\nMSG=\"100%\"\n"),
            "  Driver\n100%\n");
}

TEST(Run, WithoutTitleTheBannerIsShown) {
  MemoryDos dos;
  EXPECT_EQ(RunScriptText(dos, "[VER]\nNUM=1\n[END]\n"), DefaultTitle());
}

TEST(Run, EmptyTitleRemovesTheBanner) {
  MemoryDos dos;
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\n[END]\n"), "");
}

TEST(Run, TitleExpandsVariables) {
  MemoryDos dos;
  // [EDRV][EDIR] gives C:\SETUP and [FDRV][FDIR] gives C:\. No boot drive is set on this machine,
  // so [bdrv] expands to nothing and only the blank before it remains.
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\nMSG=\"[EDRV][EDIR] [FDRV][FDIR] [bdrv]\"\n[END]\n"),
            "C:\\SETUP C:\\ \n");
}

struct RunCase {
  const char* name;
  std::string script;
  std::string console;  // after the default title, unless the script has a TITLE
};

class RunResultTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunResultTest, EndsAsTheFileSays) {
  MemoryDos dos;
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\n" + GetParam().script), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RunResultTest,
    ::testing::Values(
        RunCase{"VersionTooNew", "[VER]\nNUM=104\n[END]\n",
                "\nError : " + Sjis("情報ファイルのバージョンが違います。\n")},
        RunCase{"VersionZero", "[VER]\nNUM=0\n[END]\n", SyntaxReport(4, "END")},
        RunCase{"VersionMissing", "[ver]\n[END]\n", SyntaxReport(3, "END")},
        RunCase{"TwoVersions", "[VER]\nNUM=1\n[VER]\nNUM=103\n[END]\n", ""},
        RunCase{"SyntaxErrorInHeader", "[ver]\nNUM=1\nMSG=\"x\"\n[END]\n", SyntaxReport(4, "ver")},
        RunCase{"SyntaxErrorInMain", "; first\n[COPY]\nFILE=\"A\"\nFILE=B\n[END]\n",
                SyntaxReport(5, "COPY")},
        RunCase{"LowerCaseLabelStartsTheSection", "[copy] files\nDRV=LOCK,\"C\"\nDRV=x\n",
                SyntaxReport(4, "copy")},
        RunCase{"EmptyLabelIsNoSection", "[]\n", LabelReport("")},
        RunCase{"UnknownMainLabel", "[COPY]\n[PART2]\nMSG=\"x\"\n", LabelReport("")},
        RunCase{"HeaderSectionAfterMain", "[COPY]\n[TITLE]\n", LabelReport("")},
        RunCase{"EndFollowedByLabels", "[END]\nanything at all\n[MORE]\n", LabelReport("")},
        RunCase{"EndAtTheEnd", "[END]\nanything at all\n", ""},
        RunCase{"LastSectionWithoutLineEnd", "[COPY]\nFILE=\"A\"\n[END]", ""},
        RunCase{"EndMessagesComeBeforeTheReport",
                "[ENDMSG]\nMSG=\"bye\"\n[ENDMSG]\nMSG=\"see you\"\n[COPY]\nFILE=x\n",
                "see you\n" + SyntaxReport(7, "COPY")},
        RunCase{"JumpSkipsToTheLabelAndItsBody",
                "[JUMP]\nLABEL=\"[THERE]\"\n[COPY]\nFILE=bad\n[THERE]\nnot read\n"
                "[ENDMSG]\nMSG=\"arrived\"\n[END]\n",
                "arrived\n"},
        RunCase{"JumpToTheNextLabelSkipsItsBody",
                "[JUMP]\nLABEL=NEXT\n[next]\nFILE=bad\n[ENDMSG]\nMSG=\"ok\"\n", "ok\n"},
        RunCase{"JumpToASectionLabelSkipsThatSection",
                "[JUMP]\nLABEL=COPY\n[COPY]\nFILE=bad\n[ENDMSG]\nMSG=\"ok\"\n", "ok\n"},
        RunCase{"JumpBackwardsRunsToTheEnd", "[BACK]\n[JUMP]\nLABEL=BACK\n[ENDMSG]\nMSG=\"x\"\n",
                LabelReport("")},
        RunCase{"JumpToAnEarlierLabel",
                "[ENDMSG]\nMSG=\"e\"\n[JUMP]\nLABEL=ENDMSG\n[COPY]\nFILE=bad\n", "e\n"},
        RunCase{"QuotedJumpNameMatchesNoLabel", "[JUMP]\nLABEL=\"NEXT\"\n[NEXT]\n[COPY]\nFILE=x\n",
                ""},
        RunCase{"JumpWithoutLabel", "[JUMP]\n[END]\n", SyntaxReport(3, "END")},
        RunCase{"LinesReadByAJumpAreCounted",
                "[JUMP]\nLABEL=T\n; 4\n\n[X]\nskipped\n[T]\n[COPY]\nFILE=bad\n",
                SyntaxReport(10, "COPY")},
        RunCase{"TwoSearchSections",
                "[SEARCH]\nFIND=\"A\",\"PATH\",L\n[SEARCH]\nFIND=\"B\",\"PATH\",L\n[END]\n", ""},
        RunCase{"StatementLinesBeforeTheFirstLabelAreIgnored", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Run, NoLabelAtAllReportsWithoutSectionLabelAndWithoutTitle) {
  MemoryDos dos;
  // The banner is missing as well: without a label the run ends before a title is shown.
  EXPECT_EQ(RunScriptText(dos, "MSG=\"x\"\n; nothing\n"), LabelReport(""));
}

TEST(Run, LabelNotFoundAfterAJumpShowsTheLabelLastRead) {
  MemoryDos dos;
  // The jump stops at [A], and the run goes on to [B], which is no section. The report names B
  // here, while the same error without a jump, as in UnknownMainLabel, prints no label.
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\n[JUMP]\nLABEL=A\n[A]\n[B]\n"), LabelReport("B"));
}

TEST(Run, NoMemoryForTheStore) {
  MemoryDos dos;
  dos.FailAllocationsOfAtLeast(kStatementStoreSize);
  // The title is missing from the output because the store is obtained before anything is shown.
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\nMSG=\"x\"\n"),
            "\nError : " + Sjis("メモリが足りません。\n"));
}

TEST(Run, RetainedStatementsThatOverflowTheStoreAreOutOfMemory) {
  // Each COPY keeps its 1,000-byte lines; 66 of them do not fit in one phase.
  std::string script = "[TITLE]\n";
  // Six bytes before the letters and two after them bring the line to 1,000 bytes, or 1,001 in the
  // store with its NUL. So 66 lines need 66,066 bytes and 65 need 65,065.
  const std::string line = "FILE=\"" + std::string(992, 'F') + "\"\n";
  for (int i = 0; i < 66; ++i) {
    script += "[COPY]\n" + line;
  }
  script += "[END]\n";
  MemoryDos dos;
  EXPECT_EQ(RunScriptText(dos, script), "\nError : " + Sjis("メモリが足りません。\n"));
  // 65 of them do.
  MemoryDos fits;
  // The 8 skipped bytes are "[TITLE]" and its line end, and each repeated block is the 7 bytes of
  // "[COPY]" with its line end plus one FILE line.
  EXPECT_EQ(RunScriptText(fits, "[TITLE]\n" + script.substr(8, 65 * (7 + line.size())) + "[END]\n"),
            "");
}

TEST(Run, SectionsThatDoNotKeepTheirLinesLeaveTheStoreAsItWas) {
  // A MENU's lines last only while it runs: a thousand of them fit.
  std::string script = "[TITLE]\n";
  // Each MSG line takes 508 bytes with its NUL, 508,000 in all. That is far beyond the 66,066 that
  // overflowed above, so the room must be given back after each section.
  for (int i = 0; i < 1000; ++i) {
    script += "[MENU]\nMSG=\"" + std::string(500, 'M') + "\"\n";
  }
  script += "[END]\n";
  MemoryDos dos;
  EXPECT_EQ(RunScriptText(dos, script), "");
}

TEST(Run, ReadErrorIsAFileAccessError) {
  MemoryDos dos;
  // Offset 20 falls inside the first FILE line, which starts at 15. The report names the
  // information file but gives neither line nor label.
  dos.FailReadAt("C:\\SETUP\\INSTALL.DAT", 20);
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\n[COPY]\nFILE=\"A\"\nFILE=\"B\"\n"),
            "\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                "File Name = C:\\SETUP\\INSTALL.DAT\n");
}

TEST(Run, ActionsGetTheParsedSectionsInOrder) {
  MemoryDos dos;
  RecordingActions actions;
  EXPECT_EQ(RunScriptText(dos,
                          "[TITLE]\n[MENU]\nPARA=\"a\",1,\"[B]\"\n[COPY]\nFILE=\"X\"\n[B]\n"
                          "[COMMAND]\nFILE=\"[CDRV]RUN.EXE\"\n[MODIFY]\nFILE=\"A\"\nFILE=\"B\"\n"
                          "[COPY]\nFILE=\"LAST\"\n",
                          &actions),
            "");
  // The menu jumped over the first COPY; the last COPY ends the file and is not carried out.
  EXPECT_EQ(actions.log, "MENU COMMAND(C:RUN.EXE) MODIFY(2) ");
}

TEST(Run, AFailingActionEndsTheRunWithItsResult) {
  MemoryDos dos;
  RecordingActions actions;
  actions.command_result = ResultCode::CommandFailed;
  EXPECT_EQ(RunScriptText(dos, "[TITLE]\n[COMMAND]\nFILE=\"A:\\SETUP.EXE /Q\"\n[END]\n", &actions),
            "\nError : " + Sjis("外部コマンドの実行に失敗しました。\n") +
                "Line no. = 4\nFile Name = A:\\SETUP.EXE /Q\nSection Label = END\n");
}

}  // namespace
}  // namespace pellix::installer
