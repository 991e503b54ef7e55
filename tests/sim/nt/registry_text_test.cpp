// The registry as text: the form of each key and value, the exact round trip of any tree (names
// and data of any bytes, every type, empty keys, volatile keys, links, classes), what a restart
// keeps, and the one line that says why a text does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/nt/registry_text.h"
#include "sim/nt/registry_tree.h"
#include "sim/nt/substitute_nt_kernel.h"

namespace pellix::sim {
namespace {

using namespace std::string_view_literals;

// Copies the view by its length, so NULs inside it are kept. With the sv literals only a NUL that
// is written out counts: "ab"sv gives two bytes and "ab\0"sv gives three. A table row therefore
// decides by its own \0 whether the data has a terminator.
std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Wide(std::u16string_view text) {
  std::vector<uint8_t> data;
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return data;
}

// One value's data and the text expected for it. The wide flag says whether strings are UTF-16
// units or single bytes, and text is the part of a VALUE line that follows the type's name.
struct DataForm {
  const char* what;
  uint32_t type;
  bool wide;
  std::vector<uint8_t> data;
  const char* text;
};

class RegistryDataForms : public ::testing::TestWithParam<DataForm> {};

// Checks both directions from one row: the writer must produce the text, and a VALUE line built
// from that text must read back to the same type and bytes. The tree starts without the key K, so
// the reader also has to create the key a value line names.
TEST_P(RegistryDataForms, WrittenAndReadBack) {
  const DataForm& f = GetParam();
  EXPECT_EQ(RegistryDataText(f.type, f.data, f.wide), f.text);
  RegistryTree tree("REGISTRY", f.wide);
  std::string line = "VALUE \\REGISTRY\\K\\v " + RegistryTypeName(f.type);
  // A type without data text ends the line right after its name, with no trailing blank. An empty
  // string does not take this path, since its text is the two quote characters.
  if (*f.text != '\0') {
    line += std::string(" ") + f.text;
  }
  RegistryTextError error;
  // Must be an ASSERT, because the lookup below dereferences the key K, which exists only if the
  // line was read.
  ASSERT_TRUE(ReadRegistryText(line, kNtRegistryLead, &tree, &error)) << error.message;
  const RegistryValue* v = tree.find("K")->value("v");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, f.type);
  EXPECT_EQ(v->data, f.data);
}

// The quoted form leaves out the final NUL and reading puts it back, so it is used only where that
// restores the exact bytes. Data such as 61 00 62 00, which has no terminator, or 41 00 00, which
// has half a unit, falls back to "bytes". A list with an empty string inside falls back too, as an
// empty string would end the list. Numbers show their value, not their storage order: 00 D0 00 00
// as type 4 is 0x0000D000, while type 5 stores the high byte first.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryDataForms,
    ::testing::Values(
        DataForm{"path", 2, true, Wide(u"System32\\DRIVERS\\pellix32.sys\0"sv),
                 R"("System32\\DRIVERS\\pellix32.sys")"},
        DataForm{"empty", 1, true, Wide(u"\0"sv), R"("")"},
        DataForm{"quote_tab_nul_and_beyond_ascii", 1, true, Wide(u"a\"b\tc\0d\u00E9\0"sv),
                 R"("a\"b\tc\u0000d\u00E9")"},
        DataForm{"no_terminator", 1, true, Wide(u"ab"sv), "bytes 61 00 62 00"},
        DataForm{"odd_bytes", 1, true, {0x41, 0x00, 0x00}, "bytes 41 00 00"},
        DataForm{"no_data", 1, true, {}, "bytes"},
        DataForm{"bytes_of_a_9x_string", 1, false, Bytes("Scsi\x82\xA0\n\0"sv),
                 R"("Scsi\x82\xA0\n")"},
        DataForm{"multi", 7, true, Wide(u"one\0two words\0\0"sv), R"("one" "two words")"},
        DataForm{"multi_with_an_empty_string", 7, true, Wide(u"a\0\0b\0\0"sv),
                 "bytes 61 00 00 00 00 00 62 00 00 00 00 00"},
        DataForm{"dword", 4, true, {0x00, 0xD0, 0x00, 0x00}, "0x0000D000"},
        DataForm{"dword_of_three_bytes", 4, true, {1, 2, 3}, "bytes 01 02 03"},
        DataForm{"big_endian", 5, true, {0x12, 0x34, 0x56, 0x78}, "0x12345678"},
        DataForm{"qword", 11, true, {1, 0, 0, 0, 0, 0, 0, 0x80}, "0x8000000000000001"},
        DataForm{"binary", 3, false, {0x42, 0x20}, "42 20"},
        DataForm{"no_binary_data", 3, false, {}, ""},
        DataForm{"unnamed_type", 0x1234, false, {0xFF}, "FF"}),
    [](const ::testing::TestParamInfo<DataForm>& info) { return std::string(info.param.what); });

// Every kind of thing a tree can hold, with awkward names: the text reads back to a tree that
// writes the same text, and every value's bytes are the same.
void FillAwkwardTree(RegistryTree& tree) {
  const bool wide = tree.wideStrings();
  RegistryKey& root = tree.root();
  auto empty = tree.ensure("Empty");
  auto spaced = tree.ensure("MACHINE\\HARDWARE\\Scsi Port 0");
  spaced->setValue("IOAddress", 4, {0x00, 0xD0, 0x00, 0x00});
  // The name holds what a line uses as marks: parentheses, an arrow, quotes, a type's name and a
  // blank at the end. Unless it is quoted as a whole, the reader could not tell where the path
  // stops.
  auto odd = tree.ensure("MACHINE\\We(ird) -> \"name\" REG_SZ ");
  odd->setValue("", 1, wide ? Wide(u"default\0"sv) : Bytes("default\0"sv));
  // A value's name may hold a backslash, which a key's name may not, so the writer has to keep it
  // apart from the path's separators.
  odd->setValue("a\\b type 3", 3, {0x00, 0xFF});
  odd->setValue(" lead and tail ", 0, {});
  odd->setValue("\x01\x7F\xE9", 3, {1});
  // The last unit is not a NUL, so this string cannot go out in quotes and takes the "bytes" form
  // in both kinds of tree.
  odd->setValue("str", 1, wide ? Wide(u"x\\\"y\r\n\0z"sv) : Bytes("x\\\"y\r\n\0\xFF"sv));
  auto volatileKey = spaced->addSubkey("Initiator Id 255", true);
  volatileKey->addSubkey("Below", true)->setValue("n", 4, {1, 0, 0, 0});
  // Made first as a lasting key: the next call passes true, which makes each key it has to create
  // on the way volatile, and SYSTEM would become one of them.
  tree.ensure("MACHINE\\SYSTEM");
  auto link = tree.ensure("MACHINE\\SYSTEM\\CurrentControlSet", true);
  // The target is a full path that starts with the tree's own root name. In the second kind of
  // tree MACHINE is just a subkey below HKEY_LOCAL_MACHINE.
  link->setLinkTarget(wide ? "\\REGISTRY\\MACHINE\\HARDWARE\\Scsi Port 0"
                           : "HKEY_LOCAL_MACHINE\\MACHINE\\HARDWARE\\Scsi Port 0");
  auto classed = tree.ensure("MACHINE\\Classed");
  classed->setClassName(u"Dev\u00E9\"ice");
  root.setValue("at the root", 7, wide ? Wide(u"a\0b\0\0"sv) : Bytes("a\0b\0\0"sv));
  (void)empty;
}

// A kind of registry to run the round trip on. The lead is what stands before the root's name in
// each path: "\\" gives \REGISTRY\..., and an empty lead gives HKEY_LOCAL_MACHINE\...
struct TreeKind {
  const char* what;
  const char* root;
  bool wide;
  const char* lead;
};

class RegistryTextRoundTrip : public ::testing::TestWithParam<TreeKind> {};

TEST_P(RegistryTextRoundTrip, ReadsBackExactly) {
  const TreeKind& k = GetParam();
  RegistryTree first(k.root, k.wide);
  FillAwkwardTree(first);
  const std::string text = RegistryText(first, k.lead);
  // Holds for names and data of any bytes only if the writer escapes everything else. A line feed
  // may then appear solely as the end of a line, which is what lets the reader split the text.
  for (char c : text) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "the text is printable ASCII: " << text;
  }
  RegistryTree second(k.root, k.wide);
  RegistryTextError error;
  ASSERT_TRUE(ReadRegistryText(text, k.lead, &second, &error))
      << "line " << error.line << ": " << error.message << "\n"
      << text;
  // Equal texts stand in for comparing the trees, but something the writer leaves out would be
  // missing from both texts. The checks below therefore look into the second tree directly.
  EXPECT_EQ(RegistryText(second, k.lead), text);
  auto odd = second.find("MACHINE\\We(ird) -> \"name\" REG_SZ ");
  ASSERT_NE(odd, nullptr);
  // Counts the values FillAwkwardTree sets on this key, so adding one there means changing the
  // number here.
  EXPECT_EQ(odd->values().size(), 5u);
  EXPECT_EQ(odd->value("a\\b type 3")->data, (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(odd->value("str")->data,
            first.find("MACHINE\\We(ird) -> \"name\" REG_SZ ")->value("str")->data);
  EXPECT_TRUE(second.find("MACHINE\\HARDWARE\\Scsi Port 0\\Initiator Id 255")->isVolatile());
  EXPECT_TRUE(second.find("Empty")->subkeys().empty());
  EXPECT_EQ(second.find("MACHINE\\Classed")->className(), u"Dev\u00E9\"ice");
}

INSTANTIATE_TEST_SUITE_P(Systems, RegistryTextRoundTrip,
                         ::testing::Values(TreeKind{"WindowsNt", "REGISTRY", true, "\\"},
                                           TreeKind{"Windows9x", "HKEY_LOCAL_MACHINE", false, ""}),
                         [](const ::testing::TestParamInfo<TreeKind>& info) {
                           return std::string(info.param.what);
                         });

TEST(RegistryText, LinesShowFullPathsAndMarks) {
  RegistryTree tree("REGISTRY", true);
  // Ensured without the volatile flag before the next call, so that only Scsi and Scsi Port 0,
  // which that call creates, carry the mark.
  tree.ensure("MACHINE\\HARDWARE\\DEVICEMAP");
  tree.ensure("MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", true)
      ->setValue("IOAddress", 4, {0x00, 0xD0, 0x00, 0x00});
  tree.ensure("MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32")
      ->setValue("odd\\name", 1, Wide(u"two\0parts\0"sv));
  tree.ensure("MACHINE\\SYSTEM\\CurrentControlSet", true)
      ->setLinkTarget("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001");
  EXPECT_EQ(RegistryText(tree, kNtRegistryLead),
            "KEY \\REGISTRY\n"
            "KEY \\REGISTRY\\MACHINE\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi (volatile)\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0 (volatile)\n"
            "VALUE \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\IOAddress "
            "REG_DWORD 0x0000D000\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\n"
            "VALUE \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\\\"odd\\\\name\" "
            "REG_SZ \"two\\u0000parts\"\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet (volatile) -> "
            "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\n");
  // What a restart keeps: the volatile keys go with everything below them.
  EXPECT_EQ(RegistryText(tree, kNtRegistryLead, true),
            "KEY \\REGISTRY\n"
            "KEY \\REGISTRY\\MACHINE\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\n"
            "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\n"
            "KEY \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\n"
            "VALUE \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\\\"odd\\\\name\" "
            "REG_SZ \"two\\u0000parts\"\n");
}

// The test makes no link itself: it relies on the kernel's registry starting out with
// CurrentControlSet leading to ControlSet001.
TEST(RegistryText, ReadingAddsToWhatStandsAndFollowsLinks) {
  nt::NtKernel kernel;
  nt::NtRegistry& registry = kernel.registry();
  registry.setDword("\\REGISTRY\\MACHINE\\SOFTWARE\\Kept", "old", 7);
  // Mixes line ends on purpose: CR LF, a bare LF, and a last line with none. The second value's
  // path is partly in lower case and must still reach the existing keys, since registry names
  // ignore case.
  const std::string text =
      "# a comment, then a blank line\r\n"
      "\r\n"
      "VALUE \\REGISTRY\\MACHINE\\SOFTWARE\\Kept\\new REG_DWORD 0x00000002\r\n"
      "VALUE \\registry\\machine\\system\\CurrentControlSet\\Services\\pellix32\\Parameters"
      "\\PnpInterface\\5 REG_DWORD 0x00000001\n"
      "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Made (volatile)";
  RegistryTextError error;
  ASSERT_TRUE(ReadRegistryText(text, kNtRegistryLead, &registry.tree(), &error))
      << error.line << ": " << error.message;
  EXPECT_EQ(registry.dword("\\REGISTRY\\MACHINE\\SOFTWARE\\Kept", "old"), 7u);
  EXPECT_EQ(registry.dword("\\REGISTRY\\MACHINE\\SOFTWARE\\Kept", "new"), 2u);
  // Written through the link, the value stands under the control set it leads to.
  EXPECT_EQ(registry.dword("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32"
                           "\\Parameters\\PnpInterface",
                           "5"),
            1u);
  // Looking up the link by its own path yields the link key and not its target. No subkeys there
  // shows that the reader went through the link and did not create Services below it.
  EXPECT_TRUE(registry.tree().find("MACHINE\\SYSTEM\\CurrentControlSet")->subkeys().empty());
  auto made = registry.key("\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Made");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->isVolatile());
  registry.reboot();
  EXPECT_FALSE(registry.exists("\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Made"));
}

struct BadText {
  const char* what;
  const char* text;
  size_t line;
  const char* message;
};

class RegistryTextErrors : public ::testing::TestWithParam<BadText> {};

// The two keys give the rows something to conflict with: one already volatile, one already
// lasting. Messages are compared whole, so a change of wording in the reader has to be made in the
// table as well.
TEST_P(RegistryTextErrors, NameTheLineAndWhy) {
  const BadText& b = GetParam();
  RegistryTree tree("REGISTRY", true);
  tree.ensure("Volatile", true);
  tree.ensure("Plain");
  RegistryTextError error;
  EXPECT_FALSE(ReadRegistryText(b.text, kNtRegistryLead, &tree, &error));
  EXPECT_EQ(error.line, b.line);
  EXPECT_EQ(error.message, b.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryTextErrors,
    ::testing::Values(
        BadText{"no_keyword", "KEY \\REGISTRY\n\nkey \\REGISTRY\\x", 3,
                "a line starts with KEY or VALUE"},
        BadText{"another_root", "KEY HKEY_LOCAL_MACHINE\\System", 1,
                "the path does not start with \\REGISTRY"},
        BadText{"wrong_root_name", "KEY \\MACHINE\\System", 1,
                "the path does not start with \\REGISTRY"},
        BadText{"empty_name", "KEY \\REGISTRY\\\\x", 1, "the path holds an empty name"},
        BadText{"open_quote", "KEY \\REGISTRY\\\"abc", 1, "a quote is not closed"},
        BadText{"quote_in_a_name", "KEY \\REGISTRY\\ab\"c\"", 1,
                "a name with a quote in it is written in quotes as a whole"},
        BadText{"backslash_in_a_key_name", "KEY \\REGISTRY\\\"a\\\\b\"", 1,
                "a key's name cannot hold a backslash"},
        BadText{"after_the_key", "KEY \\REGISTRY\\a (fresh)", 1,
                "unexpected text after the key: \" (fresh)\""},
        BadText{"volatile_changes", "KEY \\REGISTRY\\Plain (volatile)", 1,
                "the key is volatile here but already stands in the registry as not volatile"},
        BadText{"lasting_below_volatile", "KEY \\REGISTRY\\Volatile\\Lasting", 1,
                "a key below a volatile key is volatile too"},
        BadText{"link_to_nothing",
                "KEY \\REGISTRY\\L (volatile) -> \\REGISTRY\\Nowhere\n"
                "VALUE \\REGISTRY\\L\\Sub\\v REG_NONE",
                2,
                "the path leads through the link to \\REGISTRY\\Nowhere, which does not "
                "stand in the registry"},
        BadText{"link_to_a_name_with_a_line_feed",
                "KEY \\REGISTRY\\L (volatile) -> \\REGISTRY\\\"x\\ny\"\n"
                "VALUE \\REGISTRY\\L\\v REG_NONE",
                2,
                "the path leads through the link to \\REGISTRY\\\"x\\ny\", which does not "
                "stand in the registry"},
        BadText{"no_type", "VALUE \\REGISTRY\\Plain\\v", 1,
                "the path is followed by the value's type"},
        BadText{"unknown_type", "VALUE \\REGISTRY\\Plain\\v REG_TEXT \"a\"", 1,
                "unknown value type \"REG_TEXT\""},
        BadText{"value_of_no_key", "VALUE \\REGISTRY REG_SZ \"a\"", 1,
                "a value's path is its key's path and its name"},
        BadText{"bad_byte", "VALUE \\REGISTRY\\Plain\\v REG_BINARY 42 2", 1,
                "data bytes must be pairs of hexadecimal digits separated by blanks, not \"2\""},
        BadText{"number_too_large", "VALUE \\REGISTRY\\Plain\\v REG_DWORD 0x100000000", 1,
                "the number is too large for its type"},
        BadText{"text_after_a_string", "VALUE \\REGISTRY\\Plain\\v REG_SZ \"a\" \"b\"", 1,
                "unexpected text after the string"},
        BadText{"unknown_escape", "VALUE \\REGISTRY\\Plain\\v REG_SZ \"a\\q\"", 1,
                "unknown escape \\q in a quoted string"},
        BadText{"unknown_escape_of_a_control_byte", "VALUE \\REGISTRY\\Plain\\v REG_SZ \"a\\\r\"",
                1, "unknown escape: a backslash before the byte 0x0D in a quoted string"},
        BadText{"unknown_escape_of_a_high_byte", "VALUE \\REGISTRY\\Plain\\v REG_SZ \"a\\\xFF\"", 1,
                "unknown escape: a backslash before the byte 0xFF in a quoted string"},
        BadText{"short_escape", "VALUE \\REGISTRY\\Plain\\v REG_SZ \"\\u12\"", 1,
                "\\u needs 4 hexadecimal digits"},
        BadText{"dword_in_decimal", "VALUE \\REGISTRY\\Plain\\v REG_DWORD 12", 1,
                "a REG_DWORD is written as a 0x number, or as \"bytes\" and its bytes"},
        BadText{"string_unquoted", "VALUE \\REGISTRY\\Plain\\v REG_EXPAND_SZ a", 1,
                "a REG_EXPAND_SZ is written as a quoted string, or as \"bytes\" and its bytes"},
        BadText{"empty_multi_string", "VALUE \\REGISTRY\\Plain\\v REG_MULTI_SZ \"a\" \"\"", 1,
                "a string of a REG_MULTI_SZ cannot be empty (it would end the list)"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.what); });

TEST(RegistryText, AWindows9xStringHoldsBytesOnly) {
  RegistryTree tree("HKEY_LOCAL_MACHINE", false);
  RegistryTextError error;
  EXPECT_FALSE(
      ReadRegistryText("VALUE HKEY_LOCAL_MACHINE\\k\\v REG_SZ \"\\u3042\"", "", &tree, &error));
  EXPECT_EQ(error.message, "\\u in a string of bytes: write its bytes as \\xHH");
  ASSERT_TRUE(
      ReadRegistryText("VALUE HKEY_LOCAL_MACHINE\\k\\v REG_SZ \"\\x82\\xA0\"", "", &tree, &error));
  // Three bytes are expected from two escapes, 82 A0 00, because reading a quoted string adds the
  // terminator, here a single byte.
  EXPECT_EQ(tree.find("k")->value("v")->data, Bytes("\x82\xA0\0"sv));
}

}  // namespace
}  // namespace pellix::sim
