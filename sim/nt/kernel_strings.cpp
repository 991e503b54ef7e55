// The counted-string, comparison and formatting routines of platform/nt_kernel.h. Only the
// routines that hand out or take back kernel memory reach the installed substitute kernel.
// ANSI text is converted byte for byte, 0x80..0xFF as the same code points (Latin-1).
#include <cstdarg>
#include <cstring>
#include <type_traits>

#include "platform/nt_kernel.h"
#include "sim/nt/substitute_nt_kernel.h"

using pellix::sim::nt::NtKernel;
using pellix::sim::nt::ViolationKind;

namespace {

// Counted strings keep their lengths in bytes in a USHORT; an even limit never splits a WCHAR.
constexpr size_t kMaxCountedBytes = 0xFFFE;  // the largest even USHORT
// Counted in characters, after Format has divided the byte size, so a wide buffer may have twice
// as many bytes as an ANSI one.
constexpr size_t kMaxFormatChars = 0x7FFFFFFF;

// Counts code units before the terminator. `s` must not be null; the callers here test for that
// first.
size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return n;
}

// Only A to Z are folded (0x41 becomes 0x61). Accented letters keep their case and so compare as
// different.
WCHAR FoldWide(WCHAR c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
}

// ---- The formatter shared by the ANSI and the wide form ----

template <typename Char>
class Sink {
 public:
  Sink(Char* dest, size_t chars) : dest_(dest), chars_(chars) {}
  // One place is kept back for the terminator: with chars_ = 4 the third character is stored and
  // the fourth only sets truncated_. used_ stops growing then, so the output is always a prefix of
  // the full text.
  void put(Char c) {
    if (used_ + 1 < chars_) {
      dest_[used_++] = c;
    } else {
      truncated_ = true;
    }
  }
  void pad(size_t n, Char c) {
    while (n-- > 0) {
      put(c);
    }
  }
  // Writes into the place put() kept back. This needs chars_ of at least 1, which Format checks
  // before it builds the Sink.
  NTSTATUS finish() {
    dest_[used_] = 0;
    return truncated_ ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  }

 private:
  Char* dest_;
  size_t chars_;
  size_t used_ = 0;
  bool truncated_ = false;
};

// hasPrecision is separate from precision because "%.0s" (print nothing) differs from "%s" (no
// limit). A width of 0 means no padding.
struct Spec {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// Width is a minimum: longer text is never cut. Zeros are used only for right-aligned numbers;
// strings, characters and left-aligned fields get spaces.
template <typename Char>
void EmitPadded(Sink<Char>& out, const Spec& spec, const Char* text, size_t length, bool numeric) {
  size_t fill = spec.width > length ? spec.width - length : 0;
  if (!spec.left) {
    Char padChar = (spec.zero && numeric) ? Char('0') : Char(' ');
    // The sign has to come before the zeros. "-42" with "%06d" has fill 3, taken while the sign
    // still counted in length, and gives "-00042".
    if (padChar == Char('0') && length > 0 && text[0] == Char('-')) {
      out.put(text[0]);
      ++text;
      --length;
    }
    out.pad(fill, padChar);
  }
  for (size_t i = 0; i < length; ++i) {
    out.put(text[i]);
  }
  if (spec.left) {
    out.pad(fill, Char(' '));
  }
}

// Digits are produced lowest first and then reversed. The do loop runs at least once, so 0 prints
// as "0".
template <typename Char>
void EmitNumber(Sink<Char>& out, const Spec& spec, uint64_t magnitude, bool negative, unsigned base,
                bool upper) {
  Char digits[24];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = Char(set[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  // The bound of 22 leaves room in the 24-character arrays for the sign; a 64-bit value needs 20
  // decimal digits at most. "%.3d" of 5 gives "005".
  while (spec.hasPrecision && n < spec.precision && n < 22) {
    digits[n++] = Char('0');
  }
  if (negative) {
    digits[n++] = Char('-');
  }
  Char text[24];
  for (size_t i = 0; i < n; ++i) {
    text[i] = digits[n - 1 - i];
  }
  // A precision switches the zero flag off, so "%08.3d" of 5 is padded with spaces to "     005".
  EmitPadded(out, spec, text, n, !spec.hasPrecision);
}

template <typename Char, typename From>
void EmitString(Sink<Char>& out, const Spec& spec, const From* s) {
  static constexpr char kNull[] = "(null)";
  Char text[256];
  size_t length = 0;
  size_t limit = spec.hasPrecision ? spec.precision : static_cast<size_t>(-1);
  // Long strings without padding are copied straight through.
  auto convert = [](From c) -> Char {
    // Going through the unsigned type keeps a char of 0xE9 at 0xE9; sign extension would make it
    // 0xFFFFFFE9 and the test below would turn it into '?'.
    auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<From>>(c));
    if constexpr (sizeof(Char) == 1) {
      return code < 0x100 ? static_cast<Char>(code) : Char('?');
    } else {
      return static_cast<Char>(code);
    }
  };
  // A null pointer prints as "(null)", still subject to width and precision: "%.3s" gives "(nu".
  if (s == nullptr) {
    for (const char* p = kNull; *p != 0 && length < limit; ++p) {
      text[length++] = Char(*p);
    }
    EmitPadded(out, spec, text, length, false);
    return;
  }
  size_t total = 0;
  while (s[total] != 0 && total < limit) {
    ++total;
  }
  // Text longer than the 256 characters of `text` must not reach the copy below, which would
  // overrun it.
  if (total > sizeof text / sizeof text[0] || spec.width == 0) {
    for (size_t i = 0; i < total; ++i) {
      out.put(convert(s[i]));
    }
    if (spec.width > total) {
      out.pad(spec.width - total, Char(' '));
    }
    return;
  }
  for (size_t i = 0; i < total; ++i) {
    text[i] = convert(s[i]);
  }
  EmitPadded(out, spec, text, total, false);
}

template <typename Char>
NTSTATUS Format(Char* dest, size_t bytes, const Char* format, va_list args) {
  // Rounds down, so an odd last byte of a wide buffer stays unused: 7 bytes hold 3 WCHARs,
  // terminator included.
  size_t chars = bytes / sizeof(Char);
  if (dest == nullptr || chars == 0 || chars > kMaxFormatChars) {
    return STATUS_INVALID_PARAMETER;
  }
  Sink<Char> out(dest, chars);
  if (format == nullptr) {
    // A null format still leaves an empty, terminated string in the buffer, although the call
    // fails.
    out.finish();
    return STATUS_INVALID_PARAMETER;
  }
  for (const Char* p = format; *p != 0; ++p) {
    if (*p != Char('%')) {
      out.put(*p);
      continue;
    }
    // Remembers the '%', so that an unfinished or unknown conversion can be copied out as it was
    // written.
    const Char* start = p++;
    Spec spec;
    // Flags may come in any order and repeat. A leading '0' is always taken here, so the digits
    // read later as width start with 1 to 9.
    for (;; ++p) {
      if (*p == Char('-')) {
        spec.left = true;
      } else if (*p == Char('0')) {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*p == Char('*')) {
      int w = va_arg(args, int);
      spec.left = spec.left || w < 0;
      // A negative width argument means left alignment: -5 becomes width 5. Negating as long long
      // keeps the smallest int from overflowing.
      spec.width = static_cast<size_t>(w < 0 ? -static_cast<long long>(w) : w);
      ++p;
    }
    while (*p >= Char('0') && *p <= Char('9')) {
      spec.width = spec.width * 10 + static_cast<size_t>(*p++ - Char('0'));
    }
    if (*p == Char('.')) {
      spec.hasPrecision = true;
      ++p;
      if (*p == Char('*')) {
        int v = va_arg(args, int);
        spec.precision = v < 0 ? 0 : static_cast<size_t>(v);
        ++p;
      }
      while (*p >= Char('0') && *p <= Char('9')) {
        spec.precision = spec.precision * 10 + static_cast<size_t>(*p++ - Char('0'));
      }
    }
    // Size prefixes: 'l' is 32 bits as on Windows, "ll" 64; 'h' with s/c means ANSI, 'w' wide.
    int size = 0;  // 0 default, 1 ll, -1 h, 2 w/l
    if (*p == Char('h')) {
      size = -1;
      ++p;
    } else if (*p == Char('w')) {
      size = 2;
      ++p;
    } else if (*p == Char('l')) {
      ++p;
      if (*p == Char('l')) {
        size = 1;
        ++p;
      } else {
        // Shared with 'w': for strings it selects wide text, while the integer cases test only for
        // 1 and -1 and so read 32 bits.
        size = 2;
      }
    }
    Char c = *p;
    if (c == 0) {
      // A lone '%' at the end is copied.
      for (const Char* q = start; q < p; ++q) {
        out.put(*q);
      }
      // Leaves the loop, whose ++p would otherwise step past the terminator.
      break;
    }
    switch (c) {
      case Char('d'):
      case Char('i'): {
        int64_t v = size == 1 ? va_arg(args, long long) : va_arg(args, int);
        // A short arrives promoted to int, so it is read as int and cut afterwards: "%hd" of 70000
        // prints 4464.
        if (size == -1) {
          v = static_cast<int16_t>(v);
        }
        // Negating in unsigned arithmetic also gives the right magnitude for the smallest 64-bit
        // value, which has no positive signed counterpart.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        EmitNumber(out, spec, magnitude, v < 0, 10, false);
        break;
      }
      case Char('u'):
      case Char('x'):
      case Char('X'): {
        uint64_t v = size == 1 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        if (size == -1) {
          v = static_cast<uint16_t>(v);
        }
        EmitNumber(out, spec, v, false, c == Char('u') ? 10 : 16, c == Char('X'));
        break;
      }
      case Char('c'):
      case Char('C'): {
        Char one[1] = {static_cast<Char>(va_arg(args, int))};
        EmitPadded(out, spec, one, 1, false);
        break;
      }
      case Char('s'):
      case Char('S'): {
        // The "natural" string of the form is ANSI for the ANSI form and wide for the wide form;
        // %S swaps, 'h' forces ANSI and 'w'/'l' force wide.
        bool wide = (sizeof(Char) == 2) == (c == Char('s'));
        // `wide` decides which pointer type is taken from the arguments, so it must match what the
        // caller passed. "%S" in the wide form reads ANSI, "%ws" in the ANSI form reads wide.
        if (size == -1) {
          wide = false;
        } else if (size == 2) {
          wide = true;
        }
        if (wide) {
          EmitString(out, spec, va_arg(args, const char16_t*));
        } else {
          EmitString(out, spec, va_arg(args, const char*));
        }
        break;
      }
      case Char('p'): {
        // Pointers are filled with zeros to their full size in upper case: with 32-bit pointers
        // 0xBEEF prints as "0000BEEF".
        Spec hex = spec;
        hex.zero = true;
        hex.width = sizeof(void*) * 2;
        EmitNumber(out, hex, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true);
        break;
      }
      case Char('%'):
        out.put(Char('%'));
        break;
      // The copy includes the unknown letter. No value is taken for it, so its argument is read by
      // the next conversion.
      default:
        for (const Char* q = start; q <= p; ++q) {
          out.put(*q);
        }
        break;
    }
  }
  return out.finish();
}

}  // namespace

// Nothing is copied: Buffer points at the caller's text, which must outlive the counted string.
VOID PELLIX_STDCALL RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  if (SourceString == nullptr) {
    *DestinationString = {0, 0, nullptr};
    return;
  }
  size_t bytes = WideLength(SourceString) * sizeof(WCHAR);
  // Cuts silently at 32766 characters, so that MaximumLength, which adds the terminator, still
  // fits a USHORT.
  if (bytes > kMaxCountedBytes - sizeof(WCHAR)) {
    bytes = kMaxCountedBytes - sizeof(WCHAR);
  }
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

VOID PELLIX_STDCALL RtlInitString(PSTRING DestinationString, PCSZ SourceString) {
  if (SourceString == nullptr) {
    *DestinationString = {0, 0, nullptr};
    return;
  }
  size_t bytes = std::strlen(SourceString);
  // One byte of terminator on top of 0xFFFE gives 0xFFFF, the largest MaximumLength possible.
  if (bytes > kMaxCountedBytes) {
    bytes = kMaxCountedBytes;
  }
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

NTSTATUS PELLIX_STDCALL RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                                     PCANSI_STRING SourceString,
                                                     BOOLEAN AllocateDestinationString) {
  if (DestinationString == nullptr || SourceString == nullptr ||
      (SourceString->Buffer == nullptr && SourceString->Length != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  size_t chars = SourceString->Length;
  size_t bytes = chars * sizeof(WCHAR);
  // Too long a source is refused, not cut as in RtlInitUnicodeString, and the destination is left
  // as it was.
  if (bytes > kMaxCountedBytes - sizeof(WCHAR)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (AllocateDestinationString) {
    // The new buffer belongs to the caller, who returns it through RtlFreeUnicodeString. "abc"
    // gets 4 characters, Length 6 and MaximumLength 8.
    DestinationString->Buffer = NtKernel::current().allocateString(chars + 1);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (DestinationString->MaximumLength < bytes || DestinationString->Buffer == nullptr) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < chars; ++i) {
    // The cast to UCHAR stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
    DestinationString->Buffer[i] = static_cast<WCHAR>(static_cast<UCHAR>(SourceString->Buffer[i]));
  }
  DestinationString->Length = static_cast<USHORT>(bytes);
  // A caller's buffer needs room for the text alone. With exactly 6 bytes "abc" is stored without
  // a terminator, so readers must go by Length.
  if (DestinationString->MaximumLength >= bytes + sizeof(WCHAR)) {
    DestinationString->Buffer[chars] = 0;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PELLIX_STDCALL RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (Source == nullptr) {
    return STATUS_SUCCESS;
  }
  size_t bytes = WideLength(Source) * sizeof(WCHAR);
  // All or nothing: text that does not fit changes nothing. The sum is a size_t, so it cannot wrap
  // as a USHORT would.
  if (Destination->Length + bytes > Destination->MaximumLength) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // Length counts bytes and Buffer is indexed in WCHARs, hence the division. memmove allows Source
  // to lie inside the destination's own buffer.
  std::memmove(Destination->Buffer + Destination->Length / sizeof(WCHAR), Source, bytes);
  Destination->Length = static_cast<USHORT>(Destination->Length + bytes);
  if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength) {
    Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
  }
  return STATUS_SUCCESS;
}

VOID PELLIX_STDCALL RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString == nullptr || UnicodeString->Buffer == nullptr) {
    return;
  }
  NtKernel& kernel = NtKernel::current();
  // A buffer the kernel does not recognise is recorded as a violation. The string is cleared
  // either way, so freeing it again returns early.
  if (!kernel.freeString(UnicodeString->Buffer)) {
    kernel.recordViolation(ViolationKind::ForeignStringFree, "RtlFreeUnicodeString");
  }
  *UnicodeString = {0, 0, nullptr};
}

int PELLIX_CDECL _wcsnicmp(PCWSTR String1, PCWSTR String2, SIZE_T Count) {
  for (SIZE_T i = 0; i < Count; ++i) {
    WCHAR a = FoldWide(String1[i]);
    WCHAR b = FoldWide(String2[i]);
    if (a != b) {
      // The sign comes from the lower-case forms, so '_' (0x5F) sorts before every letter. "ABc"
      // against "abD" gives -1.
      return static_cast<int>(a) - static_cast<int>(b);
    }
    // Both strings end here, since a equals b; reading on would go past their terminators.
    if (a == 0) {
      break;
    }
  }
  return 0;
}

NTSTATUS PELLIX_CDECL RtlStringCbPrintfA(PSTR Destination, SIZE_T DestinationBytes, PCSTR Format,
                                         ...) {
  va_list args;
  va_start(args, Format);
  // The `::` is needed because the parameter Format hides the template of that name.
  NTSTATUS status = ::Format<char>(Destination, DestinationBytes, Format, args);
  va_end(args);
  return status;
}

// The size is in bytes here too: 10 bytes hold 4 characters and the terminator.
NTSTATUS PELLIX_CDECL RtlStringCbPrintfW(PWSTR Destination, SIZE_T DestinationBytes, PCWSTR Format,
                                         ...) {
  va_list args;
  va_start(args, Format);
  NTSTATUS status = ::Format<WCHAR>(Destination, DestinationBytes, Format, args);
  va_end(args);
  return status;
}
