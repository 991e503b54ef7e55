// The bounded formatting routines of platform/nt_kernel.h for the Windows NT binaries, over the
// kernel's own _vsnprintf and _vsnwprintf. Those write at most the count they are given and
// answer -1 when the text did not fit; the routines here keep the last character of the buffer
// for the terminating zero, so the result is always terminated.
#include <stdarg.h>

#include "platform/nt_kernel.h"

extern "C" int PELLIX_CDECL _vsnprintf(PSTR Buffer, SIZE_T Count, PCSTR Format, va_list Arguments);
extern "C" int PELLIX_CDECL _vsnwprintf(PWSTR Buffer, SIZE_T Count, PCWSTR Format,
                                        va_list Arguments);

namespace {

// The largest buffer the routines accept, in characters (as the driver kit's safe string
// routines: what fits a signed 32-bit count).
constexpr SIZE_T kMaxCharacters = 0x7FFFFFFF;

// The status of a formatting call whose kernel routine answered `written`.
NTSTATUS Finish(int written) {
  return written < 0 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfA(PSTR Destination, SIZE_T DestinationBytes,
                                                    PCSTR Format, ...) {
  const SIZE_T characters = DestinationBytes / sizeof(CHAR);
  if (Destination == nullptr || characters == 0 || characters > kMaxCharacters) {
    return STATUS_INVALID_PARAMETER;
  }
  va_list arguments;
  va_start(arguments, Format);
  const int written = _vsnprintf(Destination, characters - 1, Format, arguments);
  va_end(arguments);
  Destination[characters - 1] = '\0';
  return Finish(written);
}

extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfW(PWSTR Destination, SIZE_T DestinationBytes,
                                                    PCWSTR Format, ...) {
  const SIZE_T characters = DestinationBytes / sizeof(WCHAR);
  if (Destination == nullptr || characters == 0 || characters > kMaxCharacters) {
    return STATUS_INVALID_PARAMETER;
  }
  va_list arguments;
  va_start(arguments, Format);
  const int written = _vsnwprintf(Destination, characters - 1, Format, arguments);
  va_end(arguments);
  Destination[characters - 1] = u'\0';
  return Finish(written);
}
