// The console dialogue on the in-memory DOS machine with scripted keys: the drive prompt, the
// line editor, the directory prompt, the yes/no prompt and the menu; and the directory routines.
#include <gtest/gtest.h>

#include <cstring>

#include "installer/prompts.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::Sjis;

const std::string kKu = "\x83\x4E";  // a double-byte character whose second byte is "N"
const std::string kSo = "\x83\x5C";  // a double-byte character whose second byte is "\"

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five logical drives are what makes the drive prompt offer the range A to E.
    dos_.SetLogicalDriveCount(5);
    variables_.Initialize(dos_, "C:\\SETUP");
    // The reference comes out as "C:", the drive of C:\SETUP, so the prompt tests also check that
    // message text is expanded before it is shown.
    messages_.Add("pick [EDRV]");
  }
  MemoryDos dos_;
  InstallVariables variables_;
  MessageList messages_;
};

// The proposal may be a literal, a variable reference or null. Drive numbers count from 0 for A,
// so C is 2 and Z is 25.
struct DriveCase {
  const char* name;
  const char* proposal;
  std::string keys;
  int16_t drive;
  std::string echo;  // after "(A～E) >"
};

class DrivePromptTest : public PromptTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DrivePromptTest, AnswersWithALetter) {
  const DriveCase& c = GetParam();
  dos_.SetBootDrive(2);
  // SetUp filled the variables before the boot drive was set, so they are filled again here;
  // [BDRV] has to stand for drive C in the cases below.
  variables_.Initialize(dos_, "C:\\SETUP");
  dos_.QueueKeys(c.keys);
  // No case expects -5, so a prompt that returns without writing its result is noticed.
  int16_t drive = -5;
  ASSERT_EQ(DrivePrompt(dos_, variables_, messages_, c.proposal, drive), ResultCode::Continue);
  EXPECT_EQ(drive, c.drive);
  EXPECT_EQ(dos_.console(), "pick C:\n" + Sjis("(A～E) >") + c.echo);
}

// An accepted letter is echoed raised and followed by a backspace, so the next one overwrites it
// on the screen. In "ab\n" the proposal gives "C\b", the keys add "A\bB\b", and the line feed ends
// the prompt with drive 1. The double-byte key must be consumed as a pair, or its second byte "N"
// would select drive 13. "z" is accepted as 25 although the machine has five drives. An unknown
// reference such as [NOPE] counts as no proposal, so the first Enter is passed over.
INSTANTIATE_TEST_SUITE_P(
    Keys, DrivePromptTest,
    ::testing::Values(DriveCase{"EnterTakesTheProposal", "[BDRV]", "\r", 2, "C\b\n"},
                      DriveCase{"SmallLetterIsRaised", "[BDRV]", "d\r", 3, "C\bD\b\n"},
                      DriveCase{"DigitChangesNothing", "[BDRV]", "1\r", 2, "C\b\n"},
                      DriveCase{"LineFeedEndsToo", "[BDRV]", "ab\n", 1, "C\bA\bB\b\n"},
                      DriveCase{"SecondByteOfADoubleByteKeyIsNoLetter", "[BDRV]", kKu + "\r", 2,
                                "C\b\n"},
                      DriveCase{"AnswerIsNotComparedWithTheLastDrive", "A:", "z\r", 25, "A\bZ\b\n"},
                      DriveCase{"SmallProposalIsRaised", "c", "\r", 2, "c\b\n"},
                      // Without a proposed letter Enter waits for one.
                      DriveCase{"EmptyProposalWaitsForALetter", "[NOPE]", "\rx\r", 23, "X\b\n"},
                      DriveCase{"NoProposal", nullptr, "\r\rb\r", 1, "B\b\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A letter is not an answer until Enter follows. Running out of keys after "d" therefore aborts
// instead of returning drive 3.
TEST_F(PromptTest, DrivePromptAbortsWhenTheKeysEnd) {
  dos_.QueueKeys("d");
  int16_t drive = 0;
  EXPECT_EQ(DrivePrompt(dos_, variables_, messages_, "[BDRV]", drive), ResultCode::Aborted);
}

// The start text is already in the buffer when editing begins and can be erased like typed text.
// The console column includes its first display.
struct EditCase {
  const char* name;
  std::string start;
  std::string keys;
  std::string result;
  std::string console;
};

class EditLineTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditLineTest, EditsUntilEnter) {
  const EditCase& c = GetParam();
  MemoryDos dos;
  dos.QueueKeys(c.keys);
  char buffer[kAnswerSize] = {};
  // The copy brings no terminator; the zeroed buffer supplies it. A start text must therefore stay
  // shorter than the buffer, and the longest one here has 254 bytes.
  std::memcpy(buffer, c.start.data(), c.start.size());
  ASSERT_EQ(EditLine(dos, buffer), ResultCode::Continue);
  EXPECT_EQ(std::string(buffer), c.result);
  EXPECT_EQ(dos.console(), c.console);
}

// Erasing writes backspace, blank, backspace for each byte, so a double-byte character needs two
// of each. The final backslash is dropped from the result but stays on the console, except in a
// root like "C:\" or when 0x5C is the second half of a character. A line feed is ignored here,
// unlike in the drive prompt. At 254 bytes a two-byte character would make 256, over the limit of
// 255, so it is refused, while the single "y" after it still fits.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditLineTest,
    ::testing::Values(EditCase{"TypedAfterTheProposalAndFinalBackslashDropped", "C:\\", "TOOLS\\\r",
                               "C:\\TOOLS", "C:\\TOOLS\\\n"},
                      EditCase{"RootKeepsItsBackslash", "C:\\", "\r", "C:\\", "C:\\\n"},
                      EditCase{"BackspaceRemovesOneByte", "", "AB\b\r", "A", "AB\b \b\n"},
                      EditCase{"BackspaceAfterADoubleByteCharacterRemovesBoth", "",
                               "A" + kSo + "\b\r", "A", "A" + kSo + "\b\b  \b\b\n"},
                      EditCase{"BackspaceOnTheProposal", "C:" + kSo, "\b\b\r", "C",
                               "C:" + kSo + "\b\b  \b\b\b \b\n"},
                      EditCase{"BackspaceOnAnEmptyTextIsIgnored", "", "\b\r", "", "\n"},
                      EditCase{"ControlCharactersAreIgnored", "",
                               std::string("\x01\nA\x7F\x1B", 5) + "\r", "A", "A\n"},
                      EditCase{"BackslashAsSecondByteStays", "C:\\", kSo + "\r", "C:\\" + kSo,
                               "C:\\" + kSo + "\n"},
                      EditCase{"AtMost255Bytes", "", std::string(300, 'x') + "\r",
                               std::string(255, 'x'), std::string(255, 'x') + "\n"},
                      // A double-byte character that no longer fits is left out whole.
                      EditCase{"DoubleByteCharacterGoesInWholeOrNotAtAll", std::string(254, 'x'),
                               kSo + "y\r", std::string(254, 'x') + "y",
                               std::string(254, 'x') + "y\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditLine, AbortsWhenTheKeysEnd) {
  MemoryDos dos;
  dos.QueueKeys("abc");
  char buffer[kAnswerSize] = {};
  EXPECT_EQ(EditLine(dos, buffer), ResultCode::Aborted);
}

// The proposal is built from the drive number and the text: 3 and "\tools" give "D:\TOOLS". The
// message still says C:, because [EDRV] is the setup drive and not the proposed one. Of the two
// line ends, one comes from Enter in the line editor and the other follows an accepted answer.
TEST_F(PromptTest, DirectoryPromptProposesTheDriveAndTheTextRaised) {
  dos_.QueueKeys("\r");
  int16_t drive = 3;
  std::string directory;
  char answer[kAnswerSize];
  ASSERT_EQ(DirectoryPrompt(dos_, variables_, "\\tools", drive, directory, messages_, answer),
            ResultCode::Continue);
  EXPECT_EQ(std::string(answer), "D:\\TOOLS");
  EXPECT_EQ(drive, 3);
  EXPECT_EQ(directory, "\\TOOLS");
  EXPECT_EQ(dos_.console(), "pick C:\n       >D:\\TOOLS\n\n");
}

// Each run of backspaces erases exactly the text on offer: 8 for "D:\TOOLS", 5 for "TOOLS", 4 for
// "1:\X". A wrong count would leave old bytes in front of the new answer.
TEST_F(PromptTest, DirectoryPromptAsksAgainUntilTheAnswerHasADrive) {
  // "TOOLS" has no colon in second place and "1:\X" no drive letter: both are asked again,
  // with the text as it was.
  dos_.QueueKeys(std::string(8, '\b') + "TOOLS\r" + std::string(5, '\b') + "1:\\X\r" +
                 std::string(4, '\b') + "e:\\setup\\\r");
  int16_t drive = 3;
  std::string directory;
  char answer[kAnswerSize];
  ASSERT_EQ(DirectoryPrompt(dos_, variables_, "\\tools", drive, directory, messages_, answer),
            ResultCode::Continue);
  EXPECT_EQ(std::string(answer), "E:\\SETUP");
  EXPECT_EQ(drive, 4);
  EXPECT_EQ(directory, "\\SETUP");
  const std::string console = dos_.console();
  // A rejected answer is followed by one line end, then the message again and the same text, ready
  // for editing.
  EXPECT_NE(console.find("TOOLS\npick C:\n       >TOOLS"), std::string::npos) << console;
  EXPECT_NE(console.find("1:\\X\npick C:\n       >1:\\X"), std::string::npos) << console;
  // The 11 bytes are the 9 typed ones and two line ends. The echo keeps small letters and the
  // final backslash; the answer is raised and trimmed.
  EXPECT_EQ(console.substr(console.size() - 11), "e:\\setup\\\n\n");
}

TEST_F(PromptTest, DirectoryPromptShowsAReferenceAsWritten) {
  dos_.QueueKeys("\r");
  int16_t drive = 2;
  std::string directory;
  char answer[kAnswerSize];
  ASSERT_EQ(DirectoryPrompt(dos_, variables_, "\\[sdir]", drive, directory, messages_, answer),
            ResultCode::Continue);
  // The name in brackets is raised with the rest but not replaced by its value, unlike the
  // reference in the message.
  EXPECT_EQ(directory, "\\[SDIR]");
}

TEST_F(PromptTest, DirectoryPromptAbortsWhenTheKeysEnd) {
  // The proposal "C:\A" has 4 bytes, so the other six backspaces do nothing. "X" has no drive and
  // is asked again, and then the keys are used up.
  dos_.QueueKeys(std::string(10, '\b') + "X\r");
  int16_t drive = 2;
  std::string directory = "unchanged";
  char answer[kAnswerSize];
  EXPECT_EQ(DirectoryPrompt(dos_, variables_, "\\A", drive, directory, messages_, answer),
            ResultCode::Aborted);
  // The caller's directory is replaced only by an accepted answer, so an abort leaves it alone.
  EXPECT_EQ(directory, "unchanged");
}

struct YesNoCase {
  const char* name;
  std::string keys;
  char answer;
  std::string echo;  // after " [Y/N] >Y\b"
};

class YesNoTest : public ::testing::TestWithParam<YesNoCase> {};

TEST_P(YesNoTest, AnswersYOrN) {
  MemoryDos dos;
  dos.QueueKeys(GetParam().keys);
  // Zero is neither answer, so the "Y" after a plain Enter has to come from the default argument.
  char answer = 0;
  ASSERT_EQ(YesNoPrompt(dos, 'Y', answer), ResultCode::Continue);
  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_EQ(dos.console(), " [Y/N] >Y\b" + GetParam().echo);
}

// In "nxy\n" the "n" echoes "N\b", the "x" leaves no trace and the "y" echoes "Y\b", so the last
// valid key wins. The double-byte key ends in the byte "N" and must not turn the default into a
// no.
INSTANTIATE_TEST_SUITE_P(Keys, YesNoTest,
                         ::testing::Values(YesNoCase{"EnterKeepsTheDefault", "\r", 'Y', "\n"},
                                           YesNoCase{"SmallN", "n\r", 'N', "N\b\n"},
                                           YesNoCase{"LastAnswerCounts", "nxy\n", 'Y', "N\bY\b\n"},
                                           YesNoCase{"OtherKeysAreIgnored", "q1 \r", 'Y', "\n"},
                                           YesNoCase{"DoubleByteKeyIsNoAnswer", kKu + "\r", 'Y',
                                                     "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YesNo, AbortsWhenTheKeysEnd) {
  MemoryDos dos;
  dos.QueueKeys("n");
  char answer = 0;
  EXPECT_EQ(YesNoPrompt(dos, 'Y', answer), ResultCode::Aborted);
}

class MenuTest : public PromptTest {
 protected:
  // Choices are given as text, key and label. With show_keys at 0 the prompt is a bare ">" without
  // the list of keys.
  MenuSection Menu(std::initializer_list<Choice> choices, int16_t show_keys = 1) {
    MenuSection menu;
    menu.show_keys = show_keys;
    menu.messages.Add("Choose:");
    for (const Choice& c : choices) {
      menu.choices[menu.choice_count++] = c;
    }
    return menu;
  }
  // A null label means that nothing may be picked. The returned console text covers the whole
  // test, so a second call also returns the output of the first.
  std::string Pick(const MenuSection& menu, const std::string& keys, ResultCode expected,
                   const char* label) {
    dos_.QueueKeys(keys);
    const char* picked = nullptr;
    EXPECT_EQ(ShowMenu(dos_, variables_, menu, picked), expected);
    if (label == nullptr) {
      EXPECT_EQ(picked, nullptr);
    } else {
      EXPECT_STREQ(picked, label);
    }
    return dos_.console();
  }
};

TEST_F(MenuTest, KeyListAndTheLastKeyBeforeEnter) {
  // An empty text and a null text print no line of their own, yet both keys are listed and can be
  // picked.
  const MenuSection menu = Menu({{"one [EDRV]", '1', "L1"}, {"", '2', "L2"}, {nullptr, '3', "L3"}});
  EXPECT_EQ(Pick(menu, "23\r", ResultCode::Continue, "L3"), "Choose:\none C:\n [1/2/3] >2\b3\b\n");
}

TEST_F(MenuTest, EnterBeforeAnyKeyPicksNothing) {
  // Neither Enter, nor a line feed, nor the unknown key 9 ends the menu, since no choice has been
  // pressed before them.
  const MenuSection menu = Menu({{"a", '1', "L1"}, {"b", '2', "L2"}}, 0);
  EXPECT_EQ(Pick(menu, "\r\n9\r2\r", ResultCode::Continue, "L2"), "Choose:\na\nb\n>2\b\n");
}

TEST_F(MenuTest, DefaultKeyIsTheFirstKeyPressed) {
  MenuSection menu = Menu({{"a", '1', "L1"}, {"b", 'B', "LB"}});
  menu.default_key = 'b';  // raised like a typed key
  EXPECT_EQ(Pick(menu, "\r", ResultCode::Continue, "LB"), "Choose:\na\nb\n [1/B] >B\b\n");
}

// A typed "a" is raised to "A" and then does not equal the choice's small "a", so LA is out of
// reach although the list shows A. A choice with kNoKey is shown but is missing from the list.
TEST_F(MenuTest, SmallLetterKeysAndDefaultChoicesCannotBePicked) {
  const MenuSection menu = Menu({{"a", 'a', "LA"}, {"d", kNoKey, "LD"}, {"c", 'C', "LC"}});
  EXPECT_EQ(Pick(menu, "a\rc\r", ResultCode::Continue, "LC"), "Choose:\na\nd\nc\n [A/C] >C\b\n");
}

// None of the three can end the menu: a small key, no key, and a key without a label. The refusal
// comes after the texts but before the key list, and the queued "1" is not needed.
TEST_F(MenuTest, AMenuNoKeyCanEndIsRefusedWithoutWaiting) {
  const MenuSection menu = Menu({{"a", 'a', "LA"}, {"d", kNoKey, "LD"}, {"n", '1', nullptr}});
  EXPECT_EQ(Pick(menu, "1\r", ResultCode::SyntaxError, nullptr), "Choose:\na\nd\nn\n");
  EXPECT_EQ(Pick(Menu({}), "", ResultCode::SyntaxError, nullptr), "Choose:\na\nd\nn\nChoose:\n");
}

TEST_F(MenuTest, AbortsWhenTheKeysEnd) {
  const MenuSection menu = Menu({{"a", '1', "L1"}});
  Pick(menu, "1", ResultCode::Aborted, nullptr);
}

// Drive Q does not exist on this machine, yet "Q:\" counts as existing. Only a path with a
// directory behind the drive is really tried, as the next test shows.
TEST(DirectoryRoutines, ADriveAloneAlwaysExists) {
  MemoryDos dos;
  for (const char* path : {"C:", "C:\\", "Q:", "Q:\\"}) {
    EXPECT_TRUE(DirectoryExists(dos, path)) << path;
  }
}

TEST(DirectoryRoutines, ExistenceIsTestedByChangingThereAndBack) {
  MemoryDos dos;
  dos.AddDirectory("C:\\TOOLS\\BIN");
  dos.AddFile("C:\\TOOLS\\F.TXT", "x");
  dos.SetCurrentDirectory("C:\\TOOLS");
  EXPECT_TRUE(DirectoryExists(dos, "c:\\tools\\bin"));
  EXPECT_FALSE(DirectoryExists(dos, "C:\\TOOLS\\F.TXT"));
  EXPECT_FALSE(DirectoryExists(dos, "C:\\NONE"));
  EXPECT_FALSE(DirectoryExists(dos, "Q:\\TOOLS"));  // no such drive
  std::string current;
  // The test moves the current directory to try a path, so it has to be back at C:\TOOLS after
  // hits and misses alike. Drive 2 is C.
  dos.GetCurrentDirectory(2, current);
  EXPECT_EQ(current, "C:\\TOOLS");
}

TEST(DirectoryRoutines, MakesEveryMissingLevel) {
  MemoryDos dos;
  dos.AddDirectory("C:\\A");
  // Level A exists, and B, the double-byte name and D are made in turn. The name's second byte is
  // 0x5C and must not be taken for a separator.
  EXPECT_TRUE(MakeDirectoryPath(dos, "C:\\A\\B\\" + kSo + "\\D"));
  EXPECT_TRUE(dos.DirectoryExists("C:\\A\\B\\" + kSo + "\\D"));
  EXPECT_TRUE(MakeDirectoryPath(dos, "C:\\A\\B"));  // all there already
  EXPECT_TRUE(MakeDirectoryPath(dos, "C:\\"));
}

TEST(DirectoryRoutines, ALevelThatCannotBeMadeFailsAndEarlierLevelsStay) {
  MemoryDos dos;
  dos.AddFile("C:\\A\\FILE", "x");
  EXPECT_FALSE(MakeDirectoryPath(dos, "C:\\A\\FILE\\SUB"));
  // X can be made and Y cannot, so Z is never reached and X is not removed again.
  dos.FailCreate("C:\\X\\Y");
  EXPECT_FALSE(MakeDirectoryPath(dos, "C:\\X\\Y\\Z"));
  EXPECT_TRUE(dos.DirectoryExists("C:\\X"));
  EXPECT_FALSE(dos.DirectoryExists("C:\\X\\Y"));
  EXPECT_FALSE(MakeDirectoryPath(dos, "Q:\\X"));
}

}  // namespace
}  // namespace pellix::installer
