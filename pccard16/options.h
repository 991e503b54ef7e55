// The option keywords of the 16-bit builds. HwFindAdapter applies them once, in the order of the
// keyword table, to the adapter's option string: the values that stay with the adapter go
// straight into its AdapterExtension; the choices that only steer HwFindAdapter (the window
// enables it applies after the window search, the window speed, the socket timing) come back in
// Pc16OptionChoices.
#if defined(PELLIX_PCCARD16_OPTIONS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_OPTIONS_H_
#undef PELLIX_PCCARD16_OPTIONS_H_
#else
#define PELLIX_PCCARD16_OPTIONS_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// AccessMode values: how the data register is reached.
inline constexpr ULONG kAccessPorts = 0;    // I/O ports, 32-bit units where the count allows
inline constexpr ULONG kAccessPorts16 = 1;  // I/O ports, 16-bit units
inline constexpr ULONG kAccessWindow = 2;   // the memory window

// Window speed index: 0 to 3 choose a speed code, this one leaves the window's speed alone.
inline constexpr UCHAR kWindowSpeedUnchanged = 4;
inline constexpr UCHAR kWindowSpeedMax = 3;

// What the options decided for HwFindAdapter and are not kept in the adapter as they are.
struct Pc16OptionChoices {
  BOOLEAN WindowWriteOff;  // "mmw-": data is never written through the window
  BOOLEAN WindowReadOff;   // "mmr-": data is never read through the window
  BOOLEAN FastSocket;      // "fast" or "hs0": the card's socket gets fast timing (Windows 9x)
  UCHAR SpeedIndex;        // "mmspd": 0 to 3, or kWindowSpeedUnchanged
};

// Applies the keyword table to `options` (null: no string; it is lower-cased in place) and
// fills the adapter's option fields: AccessMode (0, 2 with "mmio", 1 with "pio"), both window
// enables 1, the READ/WRITE MULTIPLE limits, PollDevice, NoInterruptOption, Fdisk95Option
// (Windows NT build) and the translation flags (0).
Pc16OptionChoices ApplyPc16Options(AdapterExtension& adapter, PCHAR options);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_BUS_CARDBUS

#endif  // toggled guard
