// The parts of platform/win32 that run on any x86 processor, compiled here under other names so
// that they stand beside the host's C library and the bench's kernel: the compiler's memory
// routines (string instructions), and the bounded formatting routines over a kernel formatting
// routine, which must answer as the bench's forms do.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nt_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#define memcpy WindowsFormMemcpy
#define memset WindowsFormMemset
#define memmove WindowsFormMemmove
#define memcmp WindowsFormMemcmp
#include "platform/win32/compiler_support.cpp"
#undef memcpy
#undef memset
#undef memmove
#undef memcmp
#define PELLIX_HAVE_WINDOWS_MEMORY_FORMS 1
#endif

#define RtlStringCbPrintfA WindowsFormStringCbPrintfA
#define RtlStringCbPrintfW WindowsFormStringCbPrintfW
#define _vsnprintf KernelVsnprintf
#define _vsnwprintf KernelVsnwprintf
#include "platform/win32/nt_format.cpp"
#undef RtlStringCbPrintfA
#undef RtlStringCbPrintfW
#undef _vsnprintf
#undef _vsnwprintf

namespace {

// The kernel's formatting routines as the Windows forms rely on them, for formats of plain text:
// at most `count` characters are written, the terminator only when there is room for it, and -1
// when the text is longer than `count`.
template <typename Char>
int KernelFormatText(Char* buffer, SIZE_T count, const Char* format) {
  SIZE_T length = 0;
  while (format[length] != 0) {
    ++length;
  }
  for (SIZE_T i = 0; i < length && i < count; ++i) {
    buffer[i] = format[i];
  }
  if (length < count) {
    buffer[length] = 0;
  }
  return length <= count ? static_cast<int>(length) : -1;
}

}  // namespace

extern "C" int KernelVsnprintf(PSTR Buffer, SIZE_T Count, PCSTR Format, va_list) {
  return KernelFormatText(Buffer, Count, Format);
}

extern "C" int KernelVsnwprintf(PWSTR Buffer, SIZE_T Count, PCWSTR Format, va_list) {
  return KernelFormatText(Buffer, Count, Format);
}

namespace {

#if PELLIX_HAVE_WINDOWS_MEMORY_FORMS
std::vector<unsigned char> Numbered(size_t count) {
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  return bytes;
}

TEST(WindowsMemoryForms, CopyAndFillTouchExactlyTheirBytes) {
  std::vector<unsigned char> source = Numbered(40);
  std::vector<unsigned char> target(48, 0xEE);
  EXPECT_EQ(WindowsFormMemcpy(target.data() + 4, source.data(), 40), target.data() + 4);
  EXPECT_EQ(std::memcmp(target.data() + 4, source.data(), 40), 0);
  EXPECT_EQ(target[3], 0xEE);
  EXPECT_EQ(target[44], 0xEE);

  EXPECT_EQ(WindowsFormMemset(target.data() + 1, 0x1A5, 5), target.data() + 1);  // the low byte
  EXPECT_EQ(std::vector<unsigned char>(target.begin(), target.begin() + 7),
            (std::vector<unsigned char>{0xEE, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, source[2]}));
  EXPECT_EQ(WindowsFormMemcpy(target.data(), source.data(), 0), target.data());
  EXPECT_EQ(target[0], 0xEE);
}

struct MoveCase {
  size_t to;
  size_t from;
  size_t count;
};

class WindowsMemmove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(WindowsMemmove, OverlappingMovesAnswerAsTheLibrary) {
  const MoveCase c = GetParam();
  std::vector<unsigned char> expected = Numbered(64);
  std::vector<unsigned char> actual = expected;
  std::memmove(expected.data() + c.to, expected.data() + c.from, c.count);
  EXPECT_EQ(WindowsFormMemmove(actual.data() + c.to, actual.data() + c.from, c.count),
            actual.data() + c.to);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsMemmove,
                         ::testing::Values(MoveCase{8, 0, 32},   // up, overlapping
                                           MoveCase{0, 8, 32},   // down, overlapping
                                           MoveCase{1, 0, 63},   // up by one byte
                                           MoveCase{0, 1, 63},   // down by one byte
                                           MoveCase{40, 0, 16},  // apart
                                           MoveCase{5, 5, 20},   // onto itself
                                           MoveCase{9, 3, 0}));  // nothing

TEST(WindowsMemoryForms, CompareOrdersByTheFirstDifferingByteAsUnsigned) {
  const unsigned char a[] = {1, 2, 3, 0x80};
  const unsigned char b[] = {1, 2, 3, 0x7F};
  EXPECT_GT(WindowsFormMemcmp(a, b, 4), 0);
  EXPECT_LT(WindowsFormMemcmp(b, a, 4), 0);
  EXPECT_EQ(WindowsFormMemcmp(a, b, 3), 0);
  EXPECT_EQ(WindowsFormMemcmp(a, b, 0), 0);
}
#endif

// The Windows forms and the bench's kernel answer the same, with the same text in the buffer.
struct FormatCase {
  size_t characters;  // of the destination buffer
  const char* text;
};

class WindowsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WindowsFormat, AnsiFormAnswersAsTheBench) {
  const FormatCase c = GetParam();
  std::vector<char> windows(c.characters + 1, '#');
  std::vector<char> bench(c.characters + 1, '#');
  const NTSTATUS windowsStatus = WindowsFormStringCbPrintfA(windows.data(), c.characters, c.text);
  const NTSTATUS benchStatus = RtlStringCbPrintfA(bench.data(), c.characters, c.text);
  EXPECT_EQ(windowsStatus, benchStatus);
  EXPECT_EQ(windows, bench);
  const bool fits = std::strlen(c.text) < c.characters;
  EXPECT_EQ(windowsStatus, fits ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(
      windows[c.characters - 1 < std::strlen(c.text) ? c.characters - 1 : std::strlen(c.text)],
      '\0');
  EXPECT_EQ(windows[c.characters], '#');  // nothing written past the buffer
}

TEST_P(WindowsFormat, WideFormAnswersAsTheBench) {
  const FormatCase c = GetParam();
  std::u16string text(c.text, c.text + std::strlen(c.text));
  std::vector<WCHAR> windows(c.characters + 1, u'#');
  std::vector<WCHAR> bench(c.characters + 1, u'#');
  const SIZE_T bytes = c.characters * sizeof(WCHAR);
  const NTSTATUS windowsStatus = WindowsFormStringCbPrintfW(windows.data(), bytes, text.c_str());
  const NTSTATUS benchStatus = RtlStringCbPrintfW(bench.data(), bytes, text.c_str());
  EXPECT_EQ(windowsStatus, benchStatus);
  EXPECT_EQ(windows, bench);
  EXPECT_EQ(windows[c.characters], u'#');
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFormat,
                         ::testing::Values(FormatCase{64, "Scsi Port 7"},  // room to spare
                                           FormatCase{12, "Scsi Port 7"},  // exactly, with zero
                                           FormatCase{11, "Scsi Port 7"},  // one short
                                           FormatCase{2, "Scsi Port 7"},
                                           FormatCase{1, "Scsi Port 7"},  // the zero alone
                                           FormatCase{1, ""}, FormatCase{4, ""}));

TEST(WindowsFormatTest, InvalidBuffersAndFormatsAnswerAsTheBench) {
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(WindowsFormStringCbPrintfA(buffer, 0, "text"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlStringCbPrintfA(buffer, 0, "text"), STATUS_INVALID_PARAMETER);
  EXPECT_STREQ(buffer, "xxxxxxx");  // an empty buffer is left alone
  EXPECT_EQ(WindowsFormStringCbPrintfA(nullptr, 8, "text"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WindowsFormStringCbPrintfA(buffer, sizeof buffer, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], '\0');
  WCHAR wide[4] = {u'x', u'x', u'x', 0};
  EXPECT_EQ(WindowsFormStringCbPrintfW(wide, 1, u"t"), STATUS_INVALID_PARAMETER);  // < 1 char
  EXPECT_EQ(RtlStringCbPrintfW(wide, 1, u"t"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wide[0], u'x');
}

}  // namespace
