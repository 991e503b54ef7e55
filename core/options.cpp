#include "core/options.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

int32_t FindOption(char* options, const char* keyword, uint32_t length, bool wantValue) {
  if (options == nullptr) {
    return 0;
  }
  uint32_t size = 0;
  for (char* p = options; *p != '\0'; ++p, ++size) {
    if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
  if (length > size) {
    return 0;
  }
  const char* p = options;
  while (IsBlank(*p)) {
    ++p;
  }
  if (*p == '\0') {
    return 0;
  }
  // Plain substring search; the first occurrence wins. A comparison that runs into the end of
  // the string mismatches on its terminator, so the search never reads past it.
  for (;; ++p) {
    if (*p == '\0') {
      return 0;
    }
    uint32_t i = 0;
    while (i < length && p[i] == keyword[i]) {
      ++i;
    }
    if (i == length) {
      break;
    }
  }
  if (!wantValue) {
    return 1;
  }
  p += length;
  while (IsBlank(*p)) {
    ++p;
  }
  if (*p != '=') {
    return 0;
  }
  ++p;
  while (IsBlank(*p)) {
    ++p;
  }
  if (*p == '\0') {
    return 0;
  }
  // Accumulated modulo 2^32 and read as signed: a value too long for 32 bits wraps instead of
  // overflowing.
  uint32_t value = 0;
  for (;; ++p) {
    if (*p == '\0' || IsBlank(*p)) {
      return static_cast<int32_t>(value);
    }
    if (*p < '0' || *p > '9') {
      return 0;
    }
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
