// The CardBus keyword table: every keyword with its limits and defaults, the transfer-method
// priority, "mult" found inside "nomult", the correction of the multiple limit, "mode" presence
// and value, and "95fdisk" in the Windows NT build only. One table of strings and the fields
// they give, run on each CardBus build.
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

// What the options left in the adapter and handed back to HwFindAdapter.
struct Fields {
  UCHAR method = 4;
  ULONG noMultiple = 0;
  ULONG multipleLimit = 8;
  UCHAR controlImage = 0xB0;
  UCHAR waitStates = 0;
  UCHAR poll0 = 0;
  UCHAR poll1 = 0;
  UCHAR latency = 0;
  UCHAR mode = 255;
  UCHAR fdisk95 = 0;  // Windows NT build; the Windows 9x build has no such field
  bool singleWordDma = false;
  bool noAlign = false;
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{method " << int{f.method} << ", nomult " << f.noMultiple << ", mult "
            << f.multipleLimit << ", control 0x" << std::hex << int{f.controlImage} << ", wait 0x"
            << int{f.waitStates} << std::dec << ", poll " << int{f.poll0} << int{f.poll1}
            << ", latm " << int{f.latency} << ", mode " << int{f.mode} << ", 95fdisk "
            << int{f.fdisk95} << ", sdma " << f.singleWordDma << ", noalign " << f.noAlign << "}";
}

struct Outcome {
  Fields fields;
  UCHAR modeOverride1 = 0;
  UCHAR translatedFlags = 0;  // ModeSelectTranslated | ModeSenseTranslated after the options
  std::optional<std::string> stringAfter;
};

template <typename Defaults>
Outcome Collect(const AdapterExtension& a, const Defaults& d, UCHAR fdisk95) {
  Outcome o;
  o.fields = {d.TransferMethod, a.NoMultipleOption,   a.MultipleLimitOption,
              a.ControlImage,   a.WaitStates,         a.PollDevice[0],
              a.PollDevice[1],  a.LatencyTimer,       a.ModeOverride[0],
              fdisk95,          d.SingleWordDma != 0, d.NoAlign != 0};
  o.modeOverride1 = a.ModeOverride[1];
  o.translatedFlags = static_cast<UCHAR>(a.ModeSelectTranslated | a.ModeSenseTranslated);
  return o;
}

// Applies `options` on a fresh extension whose translation flags are set, as a request left them.
Outcome ApplyOptions(const char* options) {
  AdapterExtension adapter = {};
  adapter.ModeSelectTranslated = 1;
  adapter.ModeSenseTranslated = 1;
  test_support::OptionString text(options);
  auto defaults = ApplyCardBusOptions(adapter, text.get());
  UCHAR fdisk95 = 0;
#if PELLIX_HOST_NT
  fdisk95 = adapter.Fdisk95Option;
#endif
  Outcome o = Collect(adapter, defaults, fdisk95);
  o.stringAfter = text.after();
  return o;
}

struct Case {
  const char* options;  // null: no option string
  Fields expected;
};

Fields With(void (*change)(Fields&)) {
  Fields f;
  change(f);
  return f;
}

const Case kCases[] = {
    {nullptr, {}},
    {"", {}},
    {" \t ", {}},
    {"unknown words only", {}},
    // Transfer methods: "dmabm" over "piobm" over "pio32" over "pio16".
    {"pio16", With([](Fields& f) { f.method = 1; })},
    {"pio32", With([](Fields& f) { f.method = 0; })},
    {"piobm", With([](Fields& f) { f.method = 4; })},
    {"dmabm", With([](Fields& f) { f.method = 3; })},
    {"dmab", With([](Fields& f) { f.method = 3; })},
    {"pio16 pio32", With([](Fields& f) { f.method = 0; })},
    {"pio32 pio16", With([](Fields& f) { f.method = 0; })},
    {"pio32 dmabm", With([](Fields& f) { f.method = 3; })},
    {"dmabm piobm", With([](Fields& f) { f.method = 3; })},
    {"piobm pio32", With([](Fields& f) { f.method = 4; })},
    {"xpio32y", With([](Fields& f) { f.method = 0; })},
    {"PIO16 Mult=4", With([](Fields& f) {
       f.method = 1;
       f.multipleLimit = 4;
     })},
    // READ/WRITE MULTIPLE: the value search finds "mult" inside "nomult" first.
    {"nomult", With([](Fields& f) { f.noMultiple = 1; })},
    {"nomult mult=4", With([](Fields& f) { f.noMultiple = 1; })},
    {"mult=4 nomult", With([](Fields& f) {
       f.noMultiple = 1;
       f.multipleLimit = 4;
     })},
    {"mult=5", {}},
    {"mult=0", {}},
    {"mult=-4", {}},
    {"mult=16", With([](Fields& f) { f.multipleLimit = 16; })},
    {"mult=256", With([](Fields& f) { f.multipleLimit = 256; })},
    // ControlImage: read command in bits 7 and 6, bus bits 5 and 4.
    {"rdcmd=0", {}},
    {"rdcmd=4", {}},
    {"rdcmd=1", With([](Fields& f) { f.controlImage = 0x70; })},
    {"rdcmd=3", With([](Fields& f) { f.controlImage = 0xF0; })},
    {"rdcmd=257", With([](Fields& f) { f.controlImage = 0x70; })},
    {"rdcmd=x", {}},
    {"pcisng", With([](Fields& f) { f.controlImage = 0xA0; })},
    {"bmgonot", With([](Fields& f) { f.controlImage = 0x90; })},
    {"rdcmd=1 pcisng bmgonot", With([](Fields& f) { f.controlImage = 0x40; })},
    // Wait states, shifted into bits 7 to 4 of EngineControl.
    {"wait = 2", With([](Fields& f) { f.waitStates = 0x20; })},
    {"wait=2,", {}},
    {"wait=9", With([](Fields& f) { f.waitStates = 0x30; })},
    {"wait=259", With([](Fields& f) { f.waitStates = 0x30; })},
    {"wait=257", With([](Fields& f) { f.waitStates = 0x10; })},
    {"poll0", With([](Fields& f) { f.poll0 = 1; })},
    {"poll1", With([](Fields& f) { f.poll1 = 1; })},
    {"poll0 poll1", With([](Fields& f) {
       f.poll0 = 1;
       f.poll1 = 1;
     })},
    // Latency timer: 0 leaves the choice to the bridge.
    {"latm=0", {}},
    {"latm=16", With([](Fields& f) { f.latency = 16; })},
    {"latm=300", With([](Fields& f) { f.latency = 44; })},
    {"sdma", With([](Fields& f) { f.singleWordDma = true; })},
    {"noalign", With([](Fields& f) { f.noAlign = true; })},
    {"noalig", With([](Fields& f) { f.noAlign = true; })},
    // Transfer mode: presence first, then the value.
    {"mode", With([](Fields& f) { f.mode = 0; })},
    {"mode=3", With([](Fields& f) { f.mode = 3; })},
    {"mode=9", With([](Fields& f) { f.mode = 4; })},
    {"mode=258", With([](Fields& f) { f.mode = 2; })},
    {"mode=2x", With([](Fields& f) { f.mode = 0; })},
    {"Wait=3 RDCMD=3 LATM=8 MODE=2 NOMULT SDMA POLL0", With([](Fields& f) {
       f.waitStates = 0x30;
       f.controlImage = 0xF0;
       f.latency = 8;
       f.mode = 2;
       f.noMultiple = 1;
       f.singleWordDma = true;
       f.poll0 = 1;
     })},
};

// "95fdisk" is a Windows NT keyword; these strings set it there and nothing in the other build.
const char* const kFdiskStrings[] = {"95fdisk", "95fdis", "pio32 95FDISK"};

PELLIX_BUILD_TEST(CardBusOptions, KeywordTableGivesTheFields) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("\"") + (c.options ? c.options : "(null)") + "\"");
    Outcome o = ApplyOptions(c.options);
    EXPECT_EQ(o.fields, c.expected);
    EXPECT_EQ(o.modeOverride1, c.expected.mode) << "device 1 takes device 0's mode";
  }
}

PELLIX_BUILD_TEST(CardBusOptions, Fdisk95InTheWindowsNtBuildOnly) {
  for (const char* options : kFdiskStrings) {
    SCOPED_TRACE(std::string("\"") + options + "\"");
    Outcome o = ApplyOptions(options);
    EXPECT_EQ(o.fields.fdisk95, kHostNt ? 1 : 0);
  }
}

PELLIX_BUILD_TEST(CardBusOptions, StringIsLowerCasedInPlace) {
  Outcome o = ApplyOptions("PIO16 Mult=4 Wait=2, X");
  EXPECT_EQ(o.stringAfter, "pio16 mult=4 wait=2, x");
}

PELLIX_BUILD_TEST(CardBusOptions, TranslationFlagsAreClearedAfterTheTable) {
  EXPECT_EQ(ApplyOptions(nullptr).translatedFlags, 0);
  EXPECT_EQ(ApplyOptions("mode=2 latm=4").translatedFlags, 0);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
