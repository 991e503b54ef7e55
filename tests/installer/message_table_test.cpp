// The message table holds the exact CP932 form of each readable text.
#include <gtest/gtest.h>

#include "installer/messages.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

constexpr std::string_view kUtf8Texts[] = {
#define PELLIX_MESSAGE(name, text) std::string_view(text, sizeof(text) - 1),
#include "installer/messages_utf8.inc"
#undef PELLIX_MESSAGE
};

constexpr const char* kNames[] = {
#define PELLIX_MESSAGE(name, text) #name,
#include "installer/messages_utf8.inc"
#undef PELLIX_MESSAGE
};

TEST(MessageTable, EveryEntryIsTheCp932FormOfItsText) {
  ASSERT_EQ(std::size(kUtf8Texts), static_cast<size_t>(Message::kCount));
  for (size_t i = 0; i < std::size(kUtf8Texts); ++i) {
    const std::string_view bytes = Text(static_cast<Message>(i));
    EXPECT_EQ(testing::Utf8(bytes), kUtf8Texts[i]) << kNames[i];
    EXPECT_EQ(bytes.data()[bytes.size()], '\0') << kNames[i];
  }
}

TEST(MessageTable, SecondBytesThatLookLikeBackslashesStayInTheirCharacters) {
  // "ソ" is 0x83 0x5C: the build must not read its second byte as an escape.
  const std::string_view banner = Text(Message::kBanner);
  EXPECT_NE(banner.find("\x83\x5C\x83\x74"), std::string_view::npos);
  EXPECT_EQ(Text(Message::kScriptPathFormat), "%s\\%s");
  EXPECT_EQ(Text(Message::kYesNoPromptFormat), " [Y/N] >%c\b");
}

}  // namespace
}  // namespace pellix::installer
