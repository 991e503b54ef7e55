// The option-string parser shared by both bus modes. The port driver hands the adapter's option
// string to HwFindAdapter; keywords are found by substring search, not by tokens.
#if defined(PELLIX_CORE_OPTIONS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_OPTIONS_H_
#undef PELLIX_CORE_OPTIONS_H_
#else
#define PELLIX_CORE_OPTIONS_H_
#endif

#include <stdint.h>

#include "core/build.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Searches `options` for the first `length` characters of `keyword`, from the first character
// that is not a blank or a tab. Folds A-Z to lower case in the caller's string on every call.
// A flag (`wantValue` false) gives 1 when found; a valued keyword gives its decimal value after
// "=", or 0 when the "=" or the number is missing or the number holds anything but digits.
// Gives 0 for a null or all-blank string, a string shorter than `length`, or no match.
int32_t FindOption(char* options, const char* keyword, uint32_t length, bool wantValue);

// Whether the flag keyword `keyword` (its first `length` characters) is in `options`.
inline bool HasOption(char* options, const char* keyword, uint32_t length) {
  return FindOption(options, keyword, length, false) != 0;
}

inline constexpr uint32_t kMultipleLimitDefault = 8;  // largest READ/WRITE MULTIPLE block tried

// The READ/WRITE MULTIPLE limit from the value of "mult": 0 and odd values give the default.
constexpr uint32_t MultipleLimit(uint32_t value) {
  return value == 0 || (value & 1) != 0 ? kMultipleLimitDefault : value;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
