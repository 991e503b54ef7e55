// The 16-bit keyword table, queried in its order. "pio" wins over "mmio"; the window enables
// and the access mode are set from the table's results after the "95fdisk" row.
#include "pccard16/options.h"

#include "core/options.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
Pc16OptionChoices ApplyPc16Options(AdapterExtension& adapter, PCHAR options) {
  Pc16OptionChoices choices = {};

  const bool windowMode = HasOption(options, "mmio", 4);
  choices.WindowWriteOff = HasOption(options, "mmw-", 4);
  choices.WindowReadOff = HasOption(options, "mmr-", 4);
  const bool portMode16 = HasOption(options, "pio", 3);  // also inside "pio16"
  adapter.NoMultipleOption = HasOption(options, "nomult", 6) ? 1 : 0;
  // Also found inside "nomult": the first occurrence wins.
  adapter.MultipleLimitOption = static_cast<ULONG>(FindOption(options, "mult", 4, true));
  adapter.PollDevice[0] = HasOption(options, "poll0", 5) ? 1 : 0;
  adapter.PollDevice[1] = HasOption(options, "poll1", 5) ? 1 : 0;
  adapter.NoInterruptOption = HasOption(options, "noint", 5) ? 1 : 0;
  if constexpr (kHostW9x) {
    const bool hs0 = HasOption(options, "hs0", 3);
    choices.FastSocket = HasOption(options, "fast", 4) || hs0;
  } else {
    const bool fast = HasOption(options, "fast", 4);
    choices.FastSocket = HasOption(options, "hs0", 3) || fast;
  }
  if constexpr (kHostNt) {
    SetFdisk95Option(adapter, HasOption(options, "95fdisk", 6) ? 1 : 0);  // compared over "95fdis"
  }

  adapter.MultipleLimitOption = MultipleLimit(adapter.MultipleLimitOption);
  adapter.ModeSelectTranslated = 0;
  adapter.ModeSenseTranslated = 0;
  adapter.AccessMode = kAccessPorts;
  adapter.WindowReadEnable = 1;
  adapter.WindowWriteEnable = 1;
  if (windowMode) {
    adapter.AccessMode = kAccessWindow;
  }
  if (portMode16) {
    adapter.AccessMode = kAccessPorts16;
  }

  choices.SpeedIndex = kWindowSpeedUnchanged;
  if (HasOption(options, "mmspd", 5)) {
    // Compared as an unsigned number: a value that wrapped negative is large.
    const auto speed = static_cast<uint32_t>(FindOption(options, "mmspd", 5, true));
    choices.SpeedIndex = static_cast<UCHAR>(speed > kWindowSpeedMax ? kWindowSpeedMax : speed);
  }
  return choices;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
