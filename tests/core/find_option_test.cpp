// The option-string grammar: substring search from the first non-blank, comparison lengths,
// values after "=", and lower-casing in the caller's buffer. The parser is the same in every
// build; the table runs on each of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench/build_headers.h"
#include "tests/support/build_test.h"
#include "tests/support/option_string.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

struct Case {
  const char* options;  // null: no option string at all
  const char* keyword;
  uint32_t length;
  bool wantValue;
  int32_t expected;
};

const Case kCases[] = {
    {nullptr, "pio16", 5, false, 0},
    {"", "pio16", 5, false, 0},
    {" \t \t", "wait", 4, true, 0},  // nothing but blanks
    {"pio", "pio16", 5, false, 0},   // string shorter than the comparison
    {"pio16", "pio16", 5, false, 1},
    {"PIO16 Mult=4", "pio16", 5, false, 1},  // folded before the search
    {"PIO16 Mult=4", "mult", 4, true, 4},
    {"xpio32y", "pio32", 5, false, 1},  // inside another word
    {"dmab", "dmabm", 4, false, 1},     // compared over 4 characters only
    {"noalig", "noalign", 6, false, 1},
    {"95fdis", "95fdisk", 6, false, 1},
    {"nomult mult=4", "mult", 4, true, 0},  // first occurrence, inside "nomult", has no "="
    {"mult=4 nomult", "mult", 4, true, 4},
    {"mult=4 nomult", "nomult", 6, false, 1},
    {"wait = 2", "wait", 4, true, 2},
    {"wait=\t2\tpoll0", "wait", 4, true, 2},
    {"wait=2,", "wait", 4, true, 0},  // any non-digit before the end of the number
    {"wait=", "wait", 4, true, 0},
    {"wait=  ", "wait", 4, true, 0},
    {"wait", "wait", 4, true, 0},
    {"wait 2", "wait", 4, true, 0},  // no "="
    {"latm=300", "latm", 4, true, 300},
    {"mult=256", "mult", 4, true, 256},
    {"mode", "mode", 4, false, 1},
    {"mode", "mode", 4, true, 0},
    {"  mode=3", "mode", 4, true, 3},
    {"rdcmd=4294967297", "rdcmd", 5, true, 1},  // wraps modulo 2^32 instead of overflowing
    {"pio32", "pio16", 5, false, 0},
    {"pio1", "pio16", 5, false, 0},  // match would run past the end
};

PELLIX_BUILD_TEST(FindOption, GrammarTableOnEveryBuild) {
  for (const Case& c : kCases) {
    test_support::OptionString options(c.options);
    EXPECT_EQ(FindOption(options.get(), c.keyword, c.length, c.wantValue), c.expected)
        << "\"" << (c.options ? c.options : "(null)") << "\" keyword " << c.keyword
        << (c.wantValue ? " value" : " flag");
  }
}

PELLIX_BUILD_TEST(FindOption, FoldsTheCallersStringInPlaceAndLeavesOtherCharacters) {
  char options[] = "PIO16 Mult=4 ÄZ_9";
  FindOption(options, "absent", 6, false);  // folds even when nothing is found
  EXPECT_STREQ(options, "pio16 mult=4 Äz_9");
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
