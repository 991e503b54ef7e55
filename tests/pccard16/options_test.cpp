// The 16-bit keyword table: the access mode ("pio" over "mmio", also inside "pio16"), the window
// enables kept for HwFindAdapter, the READ/WRITE MULTIPLE limits as in the CardBus builds,
// polling and "noint", "fast"/"hs0", "95fdisk" in the Windows NT build only, and the window
// speed index. One table of strings and the fields they give, run on each 16-bit build.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bench/build_headers.h"
#include "tests/support/build_test.h"
#include "tests/support/option_string.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

struct Fields {
  ULONG accessMode = 0;
  bool windowWriteOff = false;
  bool windowReadOff = false;
  ULONG noMultiple = 0;
  ULONG multipleLimit = 8;
  UCHAR poll0 = 0;
  UCHAR poll1 = 0;
  UCHAR noInterrupt = 0;
  bool fastSocket = false;
  UCHAR speedIndex = 4;
  UCHAR fdisk95 = 0;  // Windows NT build; the Windows 9x build has no such field
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{access " << f.accessMode << ", mmw- " << f.windowWriteOff << ", mmr- "
            << f.windowReadOff << ", nomult " << f.noMultiple << ", mult " << f.multipleLimit
            << ", poll " << int{f.poll0} << int{f.poll1} << ", noint " << int{f.noInterrupt}
            << ", fast " << f.fastSocket << ", mmspd " << int{f.speedIndex} << ", 95fdisk "
            << int{f.fdisk95} << "}";
}

struct Outcome {
  Fields fields;
  UCHAR readEnable = 0;
  UCHAR writeEnable = 0;
  UCHAR translatedFlags = 0;  // ModeSelectTranslated | ModeSenseTranslated after the options
  std::optional<std::string> stringAfter;
};

// Applies `options` on an extension whose fields hold what a request or an earlier pass might
// have left, so that every default the table sets is seen being set.
Outcome ApplyOptions(const char* options) {
  AdapterExtension adapter = {};
  adapter.ModeSelectTranslated = 1;
  adapter.ModeSenseTranslated = 1;
  adapter.AccessMode = 7;
  adapter.WindowReadEnable = 0;
  adapter.WindowWriteEnable = 0;
  test_support::OptionString text(options);
  auto c = ApplyPc16Options(adapter, text.get());
  Outcome o;
  o.fields = {adapter.AccessMode,
              c.WindowWriteOff != 0,
              c.WindowReadOff != 0,
              adapter.NoMultipleOption,
              adapter.MultipleLimitOption,
              adapter.PollDevice[0],
              adapter.PollDevice[1],
              adapter.NoInterruptOption,
              c.FastSocket != 0,
              c.SpeedIndex,
              0};
#if PELLIX_HOST_NT
  o.fields.fdisk95 = adapter.Fdisk95Option;
#endif
  o.readEnable = adapter.WindowReadEnable;
  o.writeEnable = adapter.WindowWriteEnable;
  o.translatedFlags =
      static_cast<UCHAR>(adapter.ModeSelectTranslated | adapter.ModeSenseTranslated);
  o.stringAfter = text.after();
  return o;
}

struct OptionCase {
  const char* options;  // null: no option string
  Fields expected;
};

Fields With(void (*change)(Fields&)) {
  Fields f;
  change(f);
  return f;
}

const OptionCase kOptionCases[] = {
    {nullptr, {}},
    {"", {}},
    {" \t ", {}},
    {"unknown words only", {}},
    // Access mode: "pio" wins over "mmio" whatever their order.
    {"mmio", With([](Fields& f) { f.accessMode = 2; })},
    {"pio", With([](Fields& f) { f.accessMode = 1; })},
    {"mmio pio", With([](Fields& f) { f.accessMode = 1; })},
    {"pio mmio", With([](Fields& f) { f.accessMode = 1; })},
    {"pio16", With([](Fields& f) { f.accessMode = 1; })},  // a CardBus keyword holding "pio"
    {"MMIO", With([](Fields& f) { f.accessMode = 2; })},
    {"mmw-", With([](Fields& f) { f.windowWriteOff = true; })},
    {"mmr-", With([](Fields& f) { f.windowReadOff = true; })},
    {"mmio mmr- mmw-", With([](Fields& f) {
       f.accessMode = 2;
       f.windowReadOff = true;
       f.windowWriteOff = true;
     })},
    {"mmw", {}},  // the minus sign belongs to the keyword
    // READ/WRITE MULTIPLE: as in the CardBus builds.
    {"nomult", With([](Fields& f) { f.noMultiple = 1; })},
    {"nomult mult=4", With([](Fields& f) { f.noMultiple = 1; })},
    {"mult=4 nomult", With([](Fields& f) {
       f.noMultiple = 1;
       f.multipleLimit = 4;
     })},
    {"mult=5", {}},
    {"mult=0", {}},
    {"mult=16", With([](Fields& f) { f.multipleLimit = 16; })},
    {"poll0", With([](Fields& f) { f.poll0 = 1; })},
    {"poll1", With([](Fields& f) { f.poll1 = 1; })},
    {"noint", With([](Fields& f) { f.noInterrupt = 1; })},
    {"noint poll1", With([](Fields& f) {
       f.noInterrupt = 1;
       f.poll1 = 1;
     })},
    {"fast", With([](Fields& f) { f.fastSocket = true; })},
    {"hs0", With([](Fields& f) { f.fastSocket = true; })},
    {"HS0 FAST", With([](Fields& f) { f.fastSocket = true; })},
    // Window speed: presence first, then the value, limited to 3 as an unsigned number.
    {"mmspd", With([](Fields& f) { f.speedIndex = 0; })},
    {"mmspd=0", With([](Fields& f) { f.speedIndex = 0; })},
    {"mmspd=1", With([](Fields& f) { f.speedIndex = 1; })},
    {"mmspd=2", With([](Fields& f) { f.speedIndex = 2; })},
    {"mmspd = 3", With([](Fields& f) { f.speedIndex = 3; })},
    {"mmspd=7", With([](Fields& f) { f.speedIndex = 3; })},
    {"mmspd=2,", With([](Fields& f) { f.speedIndex = 0; })},
    {"mmspd=-1", With([](Fields& f) { f.speedIndex = 0; })},
    {"mmspd=4294967295", With([](Fields& f) { f.speedIndex = 3; })},  // wraps to -1: large
    {"mmspd=4294967298", With([](Fields& f) { f.speedIndex = 2; })},  // wraps to 2
    {"Mmio MMSPD=1 Noint Poll0 Mult=2 Fast", With([](Fields& f) {
       f.accessMode = 2;
       f.speedIndex = 1;
       f.noInterrupt = 1;
       f.poll0 = 1;
       f.multipleLimit = 2;
       f.fastSocket = true;
     })},
};

// "95fdisk" is a Windows NT keyword; these strings set it there and nothing in the other build.
const char* const kFdiskStrings[] = {"95fdisk", "95fdis", "mmio 95FDISK"};

PELLIX_BUILD_TEST(Pc16Options, KeywordTableGivesTheFields) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(std::string("\"") + (c.options ? c.options : "(null)") + "\"");
    Outcome o = ApplyOptions(c.options);
    EXPECT_EQ(o.fields, c.expected);
  }
}

PELLIX_BUILD_TEST(Pc16Options, WindowEnablesStartAtOneAndTranslationFlagsAreCleared) {
  // "mmw-" and "mmr-" do not touch the enables: HwFindAdapter applies them after the window
  // search.
  for (const char* options : {static_cast<const char*>(nullptr), "", "mmw- mmr-", "mmio"}) {
    SCOPED_TRACE(std::string("\"") + (options ? options : "(null)") + "\"");
    Outcome o = ApplyOptions(options);
    EXPECT_EQ(o.readEnable, 1);
    EXPECT_EQ(o.writeEnable, 1);
    EXPECT_EQ(o.translatedFlags, 0);
  }
}

PELLIX_BUILD_TEST(Pc16Options, Fdisk95InTheWindowsNtBuildOnly) {
  for (const char* options : kFdiskStrings) {
    SCOPED_TRACE(std::string("\"") + options + "\"");
    EXPECT_EQ(ApplyOptions(options).fields.fdisk95, kHostNt ? 1 : 0);
  }
}

PELLIX_BUILD_TEST(Pc16Options, TheCallersStringIsLowerCasedInPlace) {
  EXPECT_EQ(ApplyOptions("MMIO Pio MMSPD=2 NoInt").stringAfter, "mmio pio mmspd=2 noint");
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
