// The CardBus keyword table, queried in its order; later transfer-method keywords win.
#include "cardbus/options.h"

#include "core/options.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// ControlImage bits that the options place.
constexpr UCHAR kControlReadCommandShift = 6;  // bits 7 and 6: the read command, 1 to 3
constexpr UCHAR kControlBusBits = 0x30;        // bits 5 and 4, set unless switched off
constexpr UCHAR kControlPciSingle = 0x10;      // cleared by "pcisng"
constexpr UCHAR kControlBusMasterGo = 0x20;    // cleared by "bmgonot"
constexpr UCHAR kReadCommandDefault = 2;
constexpr UCHAR kReadCommandMax = 3;

constexpr UCHAR kWaitStatesMax = 3;
constexpr UCHAR kWaitStatesShift = 4;  // EngineControl bits 7 to 4
constexpr UCHAR kModeMax = 4;

// A valued keyword taken modulo 256.
UCHAR ByteValue(PCHAR options, const char* keyword, uint32_t length) {
  return static_cast<UCHAR>(FindOption(options, keyword, length, true));
}

}  // namespace

CardBusOptionDefaults ApplyCardBusOptions(AdapterExtension& adapter, PCHAR options) {
  CardBusOptionDefaults d = {};
  d.TransferMethod = kMethodEnginePio;

  d.Pio16 = HasOption(options, "pio16", 5);
  if (d.Pio16) {
    d.TransferMethod = kMethodPio16;
  }
  if (HasOption(options, "pio32", 5)) {
    d.TransferMethod = kMethodPio32;
  }
  d.PioBm = HasOption(options, "piobm", 5);
  if (d.PioBm) {
    d.TransferMethod = kMethodEnginePio;
  }
  d.SingleWordDma = HasOption(options, "sdma", 4);
  adapter.NoMultipleOption = HasOption(options, "nomult", 6) ? 1 : 0;
  // Also found inside "nomult": the first occurrence wins.
  adapter.MultipleLimitOption = static_cast<ULONG>(FindOption(options, "mult", 4, true));
  d.DmaBm = HasOption(options, "dmabm", 4);  // compared over "dmab"
  if (d.DmaBm) {
    d.TransferMethod = kMethodBusMasterDma;
  }

  UCHAR readCommand = ByteValue(options, "rdcmd", 5);
  if (readCommand == 0 || readCommand > kReadCommandMax) {
    readCommand = kReadCommandDefault;
  }
  adapter.ControlImage =
      static_cast<UCHAR>(readCommand << kControlReadCommandShift | kControlBusBits);
  if (HasOption(options, "pcisng", 6)) {
    adapter.ControlImage &= static_cast<UCHAR>(~kControlPciSingle);
  }
  if (HasOption(options, "bmgonot", 7)) {
    adapter.ControlImage &= static_cast<UCHAR>(~kControlBusMasterGo);
  }

  UCHAR wait = ByteValue(options, "wait", 4);
  if (wait > kWaitStatesMax) {
    wait = kWaitStatesMax;
  }
  adapter.WaitStates = static_cast<UCHAR>(wait << kWaitStatesShift);

  adapter.PollDevice[0] = HasOption(options, "poll0", 5) ? 1 : 0;
  d.Poll1 = HasOption(options, "poll1", 5);
  adapter.PollDevice[1] = d.Poll1 ? 1 : 0;
  adapter.LatencyTimer = ByteValue(options, "latm", 4);  // 0: chosen from the bridge later
  d.NoAlign = HasOption(options, "noalign", 6);          // compared over "noalig"

  adapter.MultipleLimitOption = MultipleLimit(adapter.MultipleLimitOption);

  UCHAR mode = kModeAutomatic;
  if (HasOption(options, "mode", 4)) {
    mode = ByteValue(options, "mode", 4);
    if (mode > kModeMax) {
      mode = kModeMax;
    }
  }
  adapter.ModeOverride[0] = mode;
  adapter.ModeOverride[1] = mode;

  if constexpr (kHostNt) {
    SetFdisk95Option(adapter, HasOption(options, "95fdisk", 6) ? 1 : 0);  // compared over "95fdis"
  }

  adapter.ModeSelectTranslated = 0;
  adapter.ModeSenseTranslated = 0;
  return d;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
