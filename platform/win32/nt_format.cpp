// The bounded formatting routines of platform/nt_kernel.h for the Windows NT binaries, over the
// kernel's own _vsnprintf and _vsnwprintf. Those write at most the count they are given and
// answer -1 when the text did not fit; the routines here keep the last character of the buffer
// for the terminating zero, so the result is always terminated, and write nothing after it. A
// null or empty destination or a null format is an invalid parameter, as in the bench's kernel.
#include <stdarg.h>

#include "platform/nt_kernel.h"

extern "C" int PELLIX_CDECL _vsnprintf(PSTR Buffer, SIZE_T Count, PCSTR Format, va_list Arguments);
extern "C" int PELLIX_CDECL _vsnwprintf(PWSTR Buffer, SIZE_T Count, PCWSTR Format,
                                        va_list Arguments);

namespace {

// The largest buffer the routines accept, in characters (as the driver kit's safe string
// routines: what fits a signed 32-bit count).
constexpr SIZE_T kMaxCharacters = 0x7FFFFFFF;

template <typename Char>
using KernelFormat = int(PELLIX_CDECL*)(Char*, SIZE_T, const Char*, va_list);

template <typename Char>
NTSTATUS BoundedFormat(Char* destination, SIZE_T bytes, const Char* format, va_list arguments,
                       KernelFormat<Char> kernelFormat) {
  const SIZE_T characters = bytes / sizeof(Char);
  if (destination == nullptr || characters == 0 || characters > kMaxCharacters) {
    return STATUS_INVALID_PARAMETER;
  }
  if (format == nullptr) {
    destination[0] = 0;
    return STATUS_INVALID_PARAMETER;
  }
  // The kernel terminates the text itself when it is shorter than the count it was given.
  const int written = kernelFormat(destination, characters - 1, format, arguments);
  if (written < 0 || static_cast<SIZE_T>(written) == characters - 1) {
    destination[characters - 1] = 0;
  }
  return written < 0 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfA(PSTR Destination, SIZE_T DestinationBytes,
                                                    PCSTR Format, ...) {
  va_list arguments;
  va_start(arguments, Format);
  const NTSTATUS status =
      BoundedFormat<CHAR>(Destination, DestinationBytes, Format, arguments, &_vsnprintf);
  va_end(arguments);
  return status;
}

extern "C" NTSTATUS PELLIX_CDECL RtlStringCbPrintfW(PWSTR Destination, SIZE_T DestinationBytes,
                                                    PCWSTR Format, ...) {
  va_list arguments;
  va_start(arguments, Format);
  const NTSTATUS status =
      BoundedFormat<WCHAR>(Destination, DestinationBytes, Format, arguments, &_vsnwprintf);
  va_end(arguments);
  return status;
}
