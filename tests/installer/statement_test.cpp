// Statements and their values, section by section: the sample lines and the other edge cases as
// one table, each parsed in its section by the section parser.
#include <gtest/gtest.h>

#include <functional>

#include "installer/dos/memory_dos.h"
#include "installer/messages.h"
#include "installer/sections.h"
#include "installer/statement.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

enum class Kind { kVer, kTitle, kMenu, kCommand, kSearch, kJump, kCopy, kModify };

// One section body parsed on the in-memory machine; the records point into its store.
class SectionHarness {
 public:
  // The added [NEXT] gives the section a label to end at, so a good body returns kLabelReached.
  // There is no section line in front, so line numbers in errors_ count from the first line of
  // `body`. The steps depend on each other: the reader needs the open handle, and the parser needs
  // the obtained store and the initialized variables.
  ResultCode Parse(Kind kind, const std::string& body) {
    dos_.AddFile("C:\\S.DAT", body + "\n[NEXT]\n");
    dos_.Open("C:\\S.DAT", OpenMode::kRead, handle_);
    text_ = std::make_unique<TextReader>(dos_, handle_);
    reader_ = std::make_unique<ScriptReader>(*text_, errors_, label_);
    store_.Obtain(dos_);
    // With C:\SETUP as the program's directory, [EDRV] and [EDIR] expand to "C:" and "\SETUP" in
    // the command line case.
    variables_.Initialize(dos_, "C:\\SETUP");
    SectionParser parser(*reader_, store_.state(), variables_);
    switch (kind) {
      case Kind::kVer:
        return parser.ParseVersion(version);
      case Kind::kTitle:
        return parser.ParseMessages(messages);
      case Kind::kMenu:
        return parser.ParseMenu(menu);
      case Kind::kCommand:
        return parser.ParseCommand(command);
      case Kind::kSearch:
        return parser.ParseSearch(search);
      case Kind::kJump:
        return parser.ParseJump(jump);
      case Kind::kCopy:
        return parser.ParseCopy(copy);
      case Kind::kModify:
        return parser.ParseModify(modify);
    }
    // The switch returns for each enumerator, so only a value outside Kind would get here.
    return ResultCode::Continue;
  }

  uint16_t version = 0;
  MessageList messages;
  MenuSection menu;
  CommandSection command;
  SearchSection search;
  JumpSection jump;
  CopySection copy;
  ModifySection modify;
  // Declared ahead of the private members and so destroyed after reader_, which refers to it.
  ErrorContext errors_;

 private:
  MemoryDos dos_;
  FileHandle handle_ = 0;
  // Held by pointer because it can be built only once Parse has a handle. It stands before
  // reader_, as does label_, so that the reader, which refers to both, is destroyed first.
  std::unique_ptr<TextReader> text_;
  LabelBuffer label_;
  std::unique_ptr<ScriptReader> reader_;
  // The parsed texts and labels point in here, so the harness must stay alive for as long as a
  // check reads them.
  StatementStore store_;
  InstallVariables variables_;
};

using Check = std::function<void(const SectionHarness&)>;

struct StatementCase {
  const char* name;
  Kind kind;
  std::string body;
  ResultCode result;
  // May be null when the result alone is tested; the std::function is then empty and the test
  // skips it.
  Check check;
};

// Lets a text that was not given be compared and printed, since building a std::string from a null
// pointer is undefined. It also makes the comparison go by content and not by address.
std::string Str(const char* s) {
  return s == nullptr ? "<none>" : s;
}

class StatementTest : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTest, ParsesInItsSection) {
  SectionHarness h;
  EXPECT_EQ(h.Parse(GetParam().kind, GetParam().body), GetParam().result);
  // Runs after a failed parse too. TwentyFifthMessage relies on this to see that the line counter
  // stopped at 25, the line that was one too many.
  if (GetParam().check) {
    GetParam().check(h);
  }
}

// The good result is the arrival at [NEXT], which also shows that the parser consumed the whole
// body.
const ResultCode kOk = kLabelReached;
const ResultCode kBad = ResultCode::SyntaxError;

Check Message0(const char* text) {
  return [text](const SectionHarness& h) {
    // A fatal check, so that texts[0] is not looked at when no message was stored. The lambda
    // keeps only the pointer, so `text` has to be a literal or something else that outlives the
    // test.
    ASSERT_EQ(h.messages.count, 1);
    EXPECT_EQ(Str(h.messages.texts[0]), text);
  };
}

Check MenuChoice0(int16_t key, const char* text, const char* label) {
  return [=](const SectionHarness& h) {
    ASSERT_EQ(h.menu.choice_count, 1);
    // A key is 16 bits and signed. 65535 does not fit, and a plain conversion would turn it into
    // -1; HugeKeyMatchesNothing expects it to be held at 32767 instead.
    EXPECT_EQ(h.menu.choices[0].key, key);
    EXPECT_EQ(Str(h.menu.choices[0].text), Str(text));
    EXPECT_EQ(Str(h.menu.choices[0].label), Str(label));
  };
}

// Only brackets are taken off a label. LABEL="NEXT" has none, so its quotes stay part of the name
// and it differs from the bare NEXT.
Check JumpLabel(const char* label) {
  return [label](const SectionHarness& h) { EXPECT_EQ(Str(h.jump.label), label); };
}

// Each copy ends in a newline and Parse adds another, so an empty line precedes [NEXT]. The cases
// at the limits still expect kOk: an empty line is passed over, while a line of blanks, as in
// BlankLineInASection, is a syntax error.
std::string Repeat(const std::string& line, int n) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    body += line + "\n";
  }
  return body;
}

// Limits are tested in pairs, the last count accepted and the first refused: 24 and 25 messages,
// 10 and 11 choices, 100 and 101 files to copy, 5 and 6 files to modify. When a limit changes,
// both cases of its pair must change. Bytes above 0x7F are written as escapes because the parser
// works on CP932, not on this file's encoding. The case names become test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Samples, StatementTest,
    ::testing::Values(
        // The sample lines (a) to (o).
        StatementCase{"a_LowerCaseKeywordWithBlanks", Kind::kTitle, "msg = \"Hello\"", kOk,
                      Message0("Hello")},
        StatementCase{"b_ColonSeparator", Kind::kTitle, "MSG:\"Hello\"", kOk, Message0("Hello")},
        StatementCase{"c_DirMsgIsNeverDir", Kind::kCopy, "DIRMSG=\"x\"", kOk,
                      [](const SectionHarness& h) {
                        ASSERT_EQ(h.copy.directory_messages.count, 1);
                        EXPECT_EQ(Str(h.copy.directory_messages.texts[0]), "x");
                        // DIR is a prefix of DIRMSG; the null text shows that the line was not
                        // taken for a DIR statement as well.
                        EXPECT_EQ(h.copy.directory.text, nullptr);
                      }},
        StatementCase{"d_UnknownKeyword", Kind::kCopy, "DIRX=\"x\"", kBad, nullptr},
        StatementCase{"e_PromptOn", Kind::kMenu, "PROMPT=on", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.menu.show_keys, 1); }},
        StatementCase{"f_PromptWithComment", Kind::kMenu, "PROMPT=ON ; show keys", kBad, nullptr},
        StatementCase{"g_ModeWordsAreUpperCase", Kind::kCopy, "DRV=lock,\"C\"", kBad, nullptr},
        StatementCase{"h_ThreeQuotedFields", Kind::kCopy, "DRV=LOCK,\"C\",x", kBad, nullptr},
        StatementCase{"i_TextAfterTheClosingQuote", Kind::kTitle, "MSG=\"ab\" trailing", kOk,
                      Message0("ab")},
        StatementCase{"j_SingleCharacterKey", Kind::kMenu, "PARA='1',\"[NEXT]\"", kOk,
                      MenuChoice0(49, nullptr, "NEXT")},
        StatementCase{"k_TextKeyLabel", Kind::kMenu, "PARA=\"Install\",49,\"[GO]\"", kOk,
                      MenuChoice0(49, "Install", "GO")},
        StatementCase{"l_DefaultBranch", Kind::kCommand, "PARA=DEFAULT,\"[ELSE]\"", kOk,
                      [](const SectionHarness& h) {
                        ASSERT_EQ(h.command.choice_count, 1);
                        // The word DEFAULT is stored as a choice with the key kNoKey, in the same
                        // list as the numbered branches.
                        EXPECT_EQ(h.command.choices[0].key, kNoKey);
                        EXPECT_EQ(Str(h.command.choices[0].label), "ELSE");
                      }},
        StatementCase{"m_KeyWordNotD", Kind::kMenu, "PARA=X,\"[A]\"", kBad, nullptr},
        StatementCase{"n_BareLabel", Kind::kJump, "LABEL=NEXT", kOk, JumpLabel("NEXT")},
        StatementCase{"o_QuotedNameKeepsItsQuotes", Kind::kJump, "LABEL=\"NEXT\"", kOk,
                      JumpLabel("\"NEXT\"")},
        // Lines and keywords.
        StatementCase{"BlankLineInASection", Kind::kTitle, "   ", kBad, nullptr},
        StatementCase{"IndentedComment", Kind::kTitle, " ; note", kBad, nullptr},
        StatementCase{"NoSeparator", Kind::kTitle, "MSG \"x\"", kBad, nullptr},
        StatementCase{"KeywordNotOfTheSection", Kind::kCopy, "MSG=\"x\"", kBad, nullptr},
        StatementCase{"FullWidthKeywordIsNoKeyword", Kind::kTitle,
                      "\x82\x6C\x82\x72\x82\x66=\"x\"", kBad, nullptr},
        StatementCase{"UnquotedString", Kind::kTitle, "MSG=Hello", kBad, nullptr},
        StatementCase{"UnclosedStringRunsToTheEnd", Kind::kTitle, "MSG=\"open", kOk,
                      Message0("open")},
        StatementCase{"TwentyFourMessages", Kind::kTitle, Repeat("MSG=\"m\"", 24), kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.messages.count, 24); }},
        StatementCase{"TwentyFifthMessage", Kind::kTitle, Repeat("MSG=\"m\"", 25), kBad,
                      [](const SectionHarness& h) { EXPECT_EQ(h.errors_.line_counter, 25); }},
        // VER.
        StatementCase{"VersionAccepted", Kind::kVer, "NUM=103", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.version, 103); }},
        StatementCase{"VersionTooNew", Kind::kVer, "NUM=104", ResultCode::VersionMismatch,
                      nullptr},
        StatementCase{"VersionBeyond16BitsIsTooNew", Kind::kVer, "NUM=65639",
                      ResultCode::VersionMismatch, nullptr},
        StatementCase{"VersionWithoutDigits", Kind::kVer, "NUM=abc", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.version, 0); }},
        StatementCase{"LastNumCounts", Kind::kVer, "NUM=5\nNUM=0", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.version, 0); }},
        // MENU.
        StatementCase{"DefaultKey", Kind::kMenu, "DEFAULT='2'\nDEFAULT='3'", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.menu.default_key, '3'); }},
        StatementCase{"DefaultHalfWidthKatakana", Kind::kMenu, "DEFAULT='\xB1'", kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.menu.default_key, 0xB1); }},
        StatementCase{"DefaultControlCharacter", Kind::kMenu, "DEFAULT='\x01'", kBad, nullptr},
        StatementCase{"DefaultDoubleByteFirstByte", Kind::kMenu, "DEFAULT='\x82'", kBad,
                      nullptr},
        StatementCase{"DefaultWithoutQuote", Kind::kMenu, "DEFAULT=1", kBad, nullptr},
        StatementCase{"FourPlainFields", Kind::kMenu, "PARA=\"a\",1,\"[B]\",x", kBad, nullptr},
        StatementCase{"ThirdQuotedField", Kind::kMenu, "PARA=\"a\",\"[B]\",\"[C]\"", kBad,
                      nullptr},
        StatementCase{"TwoKeys", Kind::kMenu, "PARA=1,2", kBad, nullptr},
        StatementCase{"FieldOfAnotherKind", Kind::kMenu, "PARA=\"a\",*", kBad, nullptr},
        StatementCase{"EmptyPara", Kind::kMenu, "PARA=", kBad, nullptr},
        StatementCase{"HugeKeyMatchesNothing", Kind::kMenu, "PARA=65535,\"[A]\"", kOk,
                      MenuChoice0(INT16_MAX, nullptr, "A")},
        StatementCase{"TenChoices", Kind::kMenu, Repeat("PARA=1,\"[A]\"", 10), kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.menu.choice_count, 10); }},
        StatementCase{"EleventhChoice", Kind::kMenu, Repeat("PARA=1,\"[A]\"", 11), kBad,
                      nullptr},
        StatementCase{"LabelWithoutBracketsKeepsItsQuotes", Kind::kMenu, "PARA=1,\"NEXT\"", kOk,
                      MenuChoice0(1, nullptr, "\"NEXT\"")},
        // COMMAND.
        StatementCase{"CommandLineExpandedAndSplit", Kind::kCommand,
                      "FILE=\"[EDRV][EDIR]\\SETUP.EXE  /Q\t/D\"", kOk,
                      [](const SectionHarness& h) {
                        // The full text keeps its double blank and tab after expansion, while the
                        // words are split off separately. Reports can thus show the line as it was
                        // written.
                        EXPECT_EQ(Str(h.command.command_text), "C:\\SETUP\\SETUP.EXE  /Q\t/D");
                        EXPECT_EQ(Str(h.command.arguments[0]), "C:\\SETUP\\SETUP.EXE");
                        EXPECT_EQ(Str(h.command.arguments[1]), "/Q");
                        EXPECT_EQ(Str(h.command.arguments[2]), "/D");
                        // A null pointer closes the word list.
                        EXPECT_EQ(h.command.arguments[3], nullptr);
                      }},
        StatementCase{"AtMostTenWords", Kind::kCommand, "FILE=\"P 1 2 3 4 5 6 7 8 9 10 11\"",
                      kOk,
                      [](const SectionHarness& h) {
                        // The program name counts as a word: P and 1 to 9 make ten, so index 9
                        // holds "9". The words 10 and 11 are dropped without an error, and index
                        // 10 holds the closing null.
                        EXPECT_EQ(Str(h.command.arguments[9]), "9");
                        EXPECT_EQ(h.command.arguments[10], nullptr);
                      }},
        StatementCase{"SecondFile", Kind::kCommand, "FILE=\"A\"\nFILE=\"B\"", kBad, nullptr},
        StatementCase{"CommandVariableError", Kind::kCommand, "FILE=\"[sdrv]X\"", kBad, nullptr},
        StatementCase{"CommandTooLong", Kind::kCommand, "FILE=\"" + std::string(128, 'X') + "\"",
                      kBad, nullptr},
        // SEARCH.
        StatementCase{"Find", Kind::kSearch, "FIND=\"[BDRV]X.SYS\",\"PATH\",\"[MISS]\"", kOk,
                      [](const SectionHarness& h) {
                        // FIND is expanded while it is parsed, so [BDRV] is already "C:" here. The
                        // COPY and MODIFY targets below keep their variables as written.
                        EXPECT_STREQ(h.search.file_name, "C:X.SYS");
                        EXPECT_STREQ(h.search.variable_name, "PATH");
                        EXPECT_EQ(Str(h.search.label), "MISS");
                      }},
        StatementCase{"FindNeedsThreeFields", Kind::kSearch, "FIND=\"X\",\"PATH\"", kBad,
                      nullptr},
        StatementCase{"FindNameMustBeQuoted", Kind::kSearch, "FIND=X,\"PATH\",L", kBad, nullptr},
        StatementCase{"SecondFind", Kind::kSearch,
                      "FIND=\"X\",\"PATH\",L\nFIND=\"Y\",\"PATH\",L", kBad, nullptr},
        StatementCase{"FindVariableNameTooLong", Kind::kSearch,
                      "FIND=\"X\",\"LONGERTHAN9\",L", kBad, nullptr},
        // COPY.
        StatementCase{"CopyTargets", Kind::kCopy,
                      "DRV=LOCK,\"[BDRV]\"\nDIR= FREE , \"\\DRV\"\nPATH=ABSOLUTE,\"A\"\n"
                      "PATH=CREATE,\"B\"\nFILE=\"*.SYS\"",
                      kOk,
                      [](const SectionHarness& h) {
                        // LOCK is stored as 1 and FREE as 0. Blanks around the mode word and the
                        // comma do not matter, but its case does: DRV=lock is refused.
                        EXPECT_EQ(h.copy.drive.mode, 1);
                        // Still unexpanded after parsing, so whoever uses this text has to expand
                        // the variables first.
                        EXPECT_EQ(Str(h.copy.drive.text), "[BDRV]");
                        EXPECT_EQ(h.copy.directory.mode, 0);
                        EXPECT_EQ(Str(h.copy.directory.text), "\\DRV");
                        EXPECT_EQ(h.copy.path.mode, 0);
                        // A second PATH replaces the first, so "B" with CREATE is what remains. A
                        // second DRV, by contrast, is a syntax error.
                        EXPECT_EQ(Str(h.copy.path.text), "B");
                        ASSERT_EQ(h.copy.file_count, 1);
                        EXPECT_EQ(Str(h.copy.files[0]), "*.SYS");
                      }},
        StatementCase{"CopyDefaults", Kind::kCopy, "FILE=\"A\"", kOk,
                      [](const SectionHarness& h) {
                        // Filled in because the body has no PATH line. DRV has no such default,
                        // and its text stays null.
                        EXPECT_EQ(Str(h.copy.path.text), "[SDRV][SDIR]");
                        EXPECT_EQ(h.copy.drive.text, nullptr);
                        // A section without messages of its own gets the built-in text as a single
                        // entry, so the count is 1 and not 0.
                        ASSERT_EQ(h.copy.confirm_messages.count, 1);
                        EXPECT_EQ(Str(h.copy.confirm_messages.texts[0]),
                                  Text(Message::kCopyConfirmMessage));
                        EXPECT_EQ(Str(h.copy.not_found_messages.texts[0]),
                                  Text(Message::kCopyNotFoundMessage));
                      }},
        StatementCase{"SecondDrv", Kind::kCopy, "DRV=LOCK,\"C\"\nDRV=LOCK,\"D\"", kBad, nullptr},
        StatementCase{"UnbalancedQuotes", Kind::kCopy, "DIR=LOCK,\"C", kBad, nullptr},
        StatementCase{"ModeWordWithTrailingWord", Kind::kCopy, "DIR=LOCK X,\"C\"", kBad, nullptr},
        StatementCase{"HundredFiles", Kind::kCopy, Repeat("FILE=\"F\"", 100), kOk,
                      [](const SectionHarness& h) { EXPECT_EQ(h.copy.file_count, 100); }},
        StatementCase{"HundredAndFirstFile", Kind::kCopy, Repeat("FILE=\"F\"", 101), kBad,
                      nullptr},
        // MODIFY.
        StatementCase{"ModifyRules", Kind::kModify,
                      "FILE=\"CONFIG.SYS\"\nBACK=\"CONFIG.OLD\"\nWRITE=HEAD,\"FILES=30\"\n"
                      "SEARCH=\"DRIVER.SYS\",\"DEVICE=X\"\nWRITE=TAIL,\"REM\"",
                      kOk,
                      [](const SectionHarness& h) {
                        ASSERT_EQ(h.modify.file_count, 1);
                        const EditedFile& f = h.modify.files[0];
                        EXPECT_EQ(Str(f.name), "CONFIG.SYS");
                        // BACK and the rules belong to the FILE line before them. That is why a
                        // rule ahead of the first FILE is refused, and so is a second BACK for the
                        // same file.
                        EXPECT_EQ(Str(f.backup), "CONFIG.OLD");
                        ASSERT_EQ(f.rule_count, 3);
                        // Rules keep the order of their lines, HEAD, SEARCH, TAIL, and are not
                        // grouped by kind.
                        EXPECT_EQ(f.rules[0].kind, RuleKind::kHead);
                        EXPECT_EQ(f.rules[1].kind, RuleKind::kSearch);
                        EXPECT_EQ(Str(f.rules[1].search), "DRIVER.SYS");
                        EXPECT_EQ(Str(f.rules[1].line), "DEVICE=X");
                        EXPECT_EQ(f.rules[2].kind, RuleKind::kTail);
                        // No DIR line was given, so this is the default mode, the same value that
                        // LOCK gives in the COPY case.
                        EXPECT_EQ(h.modify.directory.mode, 1);
                        EXPECT_EQ(Str(h.modify.path.text), "[MDRV][MDIR]");
                        EXPECT_EQ(Str(h.modify.skip_messages.texts[0]),
                                  Text(Message::kModifySkipMessage));
                      }},
        StatementCase{"WriteMiddle", Kind::kModify, "FILE=\"A\"\nWRITE=MIDDLE,\"x\"", kBad,
                      nullptr},
        StatementCase{"RuleBeforeFile", Kind::kModify, "WRITE=HEAD,\"x\"", kBad, nullptr},
        StatementCase{"SecondBack", Kind::kModify, "FILE=\"A\"\nBACK=\"B\"\nBACK=\"C\"", kBad,
                      nullptr},
        StatementCase{"EleventhRule", Kind::kModify,
                      "FILE=\"A\"\n" + Repeat("WRITE=HEAD,\"x\"", 11), kBad, nullptr},
        StatementCase{"FileRestartsTheRules", Kind::kModify,
                      "FILE=\"A\"\n" + Repeat("WRITE=HEAD,\"x\"", 10) + "FILE=\"B\"\n" +
                          Repeat("WRITE=TAIL,\"y\"", 10),
                      kOk,
                      [](const SectionHarness& h) {
                        // The limit of ten rules holds per file: twenty are accepted in all,
                        // because the second FILE starts a new count.
                        EXPECT_EQ(h.modify.files[1].rule_count, 10);
                      }},
        StatementCase{"FiveFiles", Kind::kModify, Repeat("FILE=\"A\"", 5), kOk, nullptr},
        StatementCase{"SixthFile", Kind::kModify, Repeat("FILE=\"A\"", 6), kBad, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An ASCII capital and its small letter lie 0x20 apart, but in the second byte of a full-width
// letter the step is 0x21: 0x60 becomes 0x81 and 0x61 becomes 0x82. The comparison therefore has
// to go character by character, since that last 0x82 would look like a first byte if read on its
// own.
TEST(LabelsEqual, FoldsAsciiAndFullWidthCapitals) {
  EXPECT_TRUE(LabelsEqual("copy", "COPY"));
  EXPECT_FALSE(LabelsEqual("COPYX", "COPY"));
  EXPECT_FALSE(LabelsEqual("COP", "COPY"));
  // Full-width "ＡＢ" (0x82 0x60, 0x82 0x61) equals full-width "ａｂ" (0x82 0x81, 0x82 0x82).
  EXPECT_TRUE(LabelsEqual("\x82\x60\x82\x61", "\x82\x81\x82\x82"));
  // Width is not folded: a full-width letter does not equal the ASCII letter of the same shape.
  EXPECT_FALSE(LabelsEqual("\x82\x60", "A"));
  // A second byte is never folded as an ASCII letter: 0x83 0x41 differs from 0x83 0x61.
  EXPECT_FALSE(LabelsEqual("\x83\x41", "\x83\x61"));
}

TEST(LookupKeyword, NeedsANonAlphanumericAfterTheKeyword) {
  EXPECT_EQ(LookupKeyword("DIRMSG="), Keyword::kDirMsg);
  EXPECT_EQ(LookupKeyword("DIR ="), Keyword::kDir);
  // The digit carries the word on, so this is not DIR followed by something else. A blank, a
  // colon, an equals sign or a quote ends the keyword.
  EXPECT_EQ(LookupKeyword("dir1="), Keyword::kNone);
  EXPECT_EQ(LookupKeyword("DEFAULT:"), Keyword::kDefault);
  // The lookup does not ask for a separator. A line without one, such as MSG "x", is refused by
  // the section parser instead.
  EXPECT_EQ(LookupKeyword("SEARCH\"x\""), Keyword::kSearch);
}

TEST(ReadDecimal, LeadingDigitsSaturating) {
  EXPECT_EQ(ReadDecimal("103abc"), 103);
  // No leading digit gives 0 and not an error, in line with NUM=abc, which is accepted as version
  // 0.
  EXPECT_EQ(ReadDecimal("x1"), 0);
  EXPECT_EQ(ReadDecimal("65535"), 65535);
  // Larger numbers stay at 65535 instead of wrapping. Cut to 16 bits, 65639 would become 103, a
  // version that is accepted, whereas VersionBeyond16BitsIsTooNew expects a mismatch.
  EXPECT_EQ(ReadDecimal("65536"), 65535);
  EXPECT_EQ(ReadDecimal("99999999999999999999"), 65535);
}

}  // namespace
}  // namespace pellix::installer
