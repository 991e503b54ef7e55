// Reading the information file: text mode, lines and the line counter, label lines, the
// statement store.
#include <gtest/gtest.h>

#include <cstring>

#include "installer/dos/memory_dos.h"
#include "installer/dos/text_file.h"
#include "installer/reader.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

// The reader over a file of the in-memory machine.
class ReaderFixture {
 public:
  explicit ReaderFixture(std::string_view bytes) {
    dos_.AddFile("C:\\T.DAT", bytes);
    dos_.Open("C:\\T.DAT", OpenMode::kRead, handle_);
    // The readers are held by pointer because they can be built only once the file is open and its
    // handle known.
    text_ = std::make_unique<TextReader>(dos_, handle_);
    reader_ = std::make_unique<ScriptReader>(*text_, errors_, label_);
  }

  // Every line read with `limit`, until the end or an error.
  std::vector<std::string> Lines(size_t limit, LineOutcome& end) {
    std::vector<std::string> lines;
    // The limit is the size of the whole buffer, terminating NUL included, so a limit of 3 yields
    // pieces of at most 2 bytes.
    std::vector<char> buffer(limit);
    bool complete = false;
    while ((end = reader_->ReadLine(buffer.data(), limit, complete)) == LineOutcome::kLine) {
      // The text is copied out here because the next pass reads into the same buffer.
      lines.emplace_back(buffer.data());
    }
    return lines;
  }

  MemoryDos dos_;
  FileHandle handle_ = 0;
  std::unique_ptr<TextReader> text_;
  ErrorContext errors_;
  LabelBuffer label_;
  // Declared last and so destroyed first, while the text reader, error context and label buffer it
  // was built on still exist.
  std::unique_ptr<ScriptReader> reader_;
};

struct LineCase {
  const char* name;
  std::string bytes;
  size_t limit;
  std::vector<std::string> lines;
};

class ReadLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, ReadsLinesAndCountsThem) {
  ReaderFixture f(GetParam().bytes);
  LineOutcome end = LineOutcome::kLine;
  EXPECT_EQ(f.Lines(GetParam().limit, end), GetParam().lines);
  EXPECT_EQ(end, LineOutcome::kEndOfFile);
  // The counter goes up once for each piece returned, not for each line end: "ABCDE\n" read with a
  // limit of 3 counts as 3.
  EXPECT_EQ(f.errors_.line_counter, GetParam().lines.size());
}

// A carriage return vanishes only in front of a line feed; alone it ends the line and stays in it.
// Ctrl-Z hides whatever follows it. The literals are split after \x1A because the "B" behind it
// would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    TextMode, ReadLineTest,
    ::testing::Values(LineCase{"CrLfIsOneLineEnd", "A\r\nB\r\n", 256, {"A\n", "B\n"}},
                      LineCase{"LoneCrEndsALineAndStays", "A\rB\n", 256, {"A\r", "B\n"}},
                      LineCase{"CtrlZEndsTheFile",
                               "A\n\x1A"
                               "B\n",
                               256,
                               {"A\n"}},
                      LineCase{"LastLineWithoutLineEndIsALine", "A\nB", 256, {"A\n", "B"}},
                      LineCase{"CtrlZAfterTextEndsTheLastLine", "A\nB\x1A\n", 256, {"A\n", "B"}},
                      LineCase{"CrBeforeTheEnd", "A\r", 256, {"A\r"}},
                      LineCase{"LongLinesComeInPieces", "ABCDE\n", 3, {"AB", "CD", "E\n"}},
                      LineCase{"EmptyFile", "", 256, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, ReadErrorLosesThePartialLineAndKeepsTheCount) {
  ReaderFixture f("A\nBCDEF\n");
  // Offset 4 lies inside "BCDEF", so the error strikes after part of the second line has been
  // read. That part is not returned, and the counter stays at the one complete line.
  f.dos_.FailReadAt("C:\\T.DAT", 4);
  LineOutcome end = LineOutcome::kLine;
  EXPECT_EQ(f.Lines(256, end), std::vector<std::string>{"A\n"});
  EXPECT_EQ(end, LineOutcome::kReadError);
  EXPECT_EQ(f.errors_.line_counter, 1);
}

struct LabelCase {
  const char* name;
  std::string line;
  std::string label;
};

class ExtractLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ExtractLabelTest, CutsTheLabelOut) {
  // The parameter is constant and ExtractLabel takes a writable line, so each case works on its
  // own copy.
  std::string line = GetParam().line;
  ASSERT_TRUE(IsLabelLine(line.c_str()));
  EXPECT_EQ(std::string(ExtractLabel(line.data())), GetParam().label);
}

// The search for the closing bracket steps over double-byte characters as pairs; byte by byte, the
// fourth case would stop at "A" and half a character. Without a bracket the label ends at the line
// end, and the carriage return is not part of it. Line ends in front of the opening bracket are
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Labels, ExtractLabelTest,
    ::testing::Values(LabelCase{"Plain", "[COPY]\n", "COPY"},
                      LabelCase{"TextAfterTheBracket", "[COPY] the files\n", "COPY"},
                      LabelCase{"Empty", "[]\n", ""},
                      // "ゾ" is 0x83 0x5D: its second byte is no closing bracket.
                      LabelCase{"DoubleByteWithBracketSecondByte",
                                "[A\x83\x5D"
                                "B]\n",
                                "A\x83\x5D"
                                "B"},
                      LabelCase{"DoubleByteLastBeforeTheBracket", "[\x83\x5D]\n", "\x83\x5D"},
                      LabelCase{"NoClosingBracketTakesTheRest", "[OPEN\r\n", "OPEN"},
                      LabelCase{"LineEndsFirst", "\n[X]", "X"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first byte decides. A blank in front of a semicolon or a bracket, or a line of blanks, makes
// the line neither comment, blank line nor label, so it is left to be handled as a statement.
TEST(LineKinds, CommentsBlanksLabelsAndStatements) {
  EXPECT_TRUE(IsCommentOrBlank("; note\n"));
  EXPECT_TRUE(IsCommentOrBlank("\n"));
  EXPECT_TRUE(IsCommentOrBlank("\r"));
  EXPECT_FALSE(IsCommentOrBlank(" ; indented\n"));
  EXPECT_FALSE(IsCommentOrBlank("   \n"));
  EXPECT_FALSE(IsLabelLine(" [COPY]\n"));
  EXPECT_TRUE(IsLabelLine("[COPY]\n"));
}

TEST(FindFirstLabel, SkipsEverythingBeforeTheFirstLabelLine) {
  ReaderFixture f("; comment\nMSG=\"ignored\"\n [INDENTED]\n\n[TITLE]\nMSG=\"x\"\n");
  EXPECT_EQ(f.reader_->FindFirstLabel(), ResultCode::Continue);
  EXPECT_STREQ(f.label_.text, "TITLE");
  EXPECT_EQ(f.errors_.line_counter, 5);
}

TEST(FindFirstLabel, NoLabelLine) {
  // The bracket in the second line stands behind a semicolon, so that line is a comment and the
  // search reaches the end of the file.
  ReaderFixture f("MSG=\"x\"\n; [NOT]\n");
  EXPECT_EQ(f.reader_->FindFirstLabel(), ResultCode::LabelNotFound);
}

TEST(FindFirstLabel, LongLabelIsCutTo127Bytes) {
  ReaderFixture f("[" + std::string(200, 'L') + "]\n");
  EXPECT_EQ(f.reader_->FindFirstLabel(), ResultCode::Continue);
  // Of the 200 letters 126 remain; with the opening bracket they make 127 bytes.
  EXPECT_EQ(std::string(f.label_.text), std::string(126, 'L'));
}

class StoreFixture : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a store that was
  // not obtained.
  void SetUp() override { ASSERT_EQ(store_.Obtain(dos_), ResultCode::Continue); }
  MemoryDos dos_;
  // Declared after the machine that provides its memory, so the store is destroyed first.
  StatementStore store_;
};

TEST_F(StoreFixture, KeepingMovesTheFillPastTheLineAndItsNul) {
  StoreState& s = store_.state();
  char* start = s.fill;
  EXPECT_EQ(KeepStatement(s, 10), ResultCode::Continue);
  EXPECT_EQ(s.fill, start + 11);
  // A line of 10 bytes costs 11 with its NUL. Fill pointer and remaining count move together, and
  // Reset puts both back.
  EXPECT_EQ(s.remaining, kStatementStoreSize - 11);
  store_.Reset();
  EXPECT_EQ(store_.state().fill, start);
  EXPECT_EQ(store_.state().remaining, kStatementStoreSize);
}

TEST_F(StoreFixture, ALineThatLeavesNoRoomIsOutOfMemory) {
  StoreState& s = store_.state();
  // Length plus one must stay below the remaining count.
  EXPECT_EQ(KeepStatement(s, kStatementStoreSize - 2), ResultCode::Continue);
  EXPECT_EQ(s.remaining, 1u);
  // With 5 bytes left, a length of 4 needs all 5 and is refused, while 3 needs 4 and passes. The
  // refused call must not use up any room, or the second would fail too.
  StoreState full{s.fill, 5};
  EXPECT_EQ(KeepStatement(full, 4), ResultCode::OutOfMemory);
  EXPECT_EQ(KeepStatement(full, 3), ResultCode::Continue);
}

TEST(StatementStore, CannotBeObtainedWithoutMemory) {
  MemoryDos dos;
  dos.FailAllocationsOfAtLeast(kStatementStoreSize);
  StatementStore store;
  EXPECT_EQ(store.Obtain(dos), ResultCode::OutOfMemory);
  EXPECT_FALSE(store.obtained());
}

TEST(NextStatement, ALabelLineCutByTheRoomInTheStoreIsOutOfMemory) {
  // With 5 bytes left, "[COPY]" cannot be read whole; it must not be taken for "[COP".
  ReaderFixture f("[COPY]\n");
  char room[5];
  char* line = nullptr;
  EXPECT_EQ(f.reader_->NextStatement({room, sizeof room}, line), ResultCode::OutOfMemory);
  // A second reader is needed because the first has already consumed the start of its line.
  ReaderFixture g("[COPY]\n");
  // Eight bytes are an exact fit: "[COPY]", the line end and the NUL.
  char enough[8];
  EXPECT_EQ(g.reader_->NextStatement({enough, sizeof enough}, line), kLabelReached);
  EXPECT_STREQ(g.label_.text, "COPY");
}

TEST(NextStatement, SkipsCommentsAndBlankLinesAndStopsAtLabels) {
  ReaderFixture f("; c\n\nMSG=\"a\"\r\n[NEXT]\n");
  std::vector<char> store(256);
  char* line = nullptr;
  EXPECT_EQ(f.reader_->NextStatement({store.data(), store.size()}, line), ResultCode::Continue);
  EXPECT_STREQ(line, "MSG=\"a\"\n");
  EXPECT_EQ(f.errors_.line_counter, 3);
  EXPECT_EQ(f.reader_->NextStatement({store.data(), store.size()}, line), kLabelReached);
  EXPECT_STREQ(f.label_.text, "NEXT");
  EXPECT_EQ(f.reader_->NextStatement({store.data(), store.size()}, line), ResultCode::EndOfScript);
  // Meeting the end of the file adds nothing to the counter, which stays at the line of [NEXT].
  EXPECT_EQ(f.errors_.line_counter, 4);
}

}  // namespace
}  // namespace pellix::installer
