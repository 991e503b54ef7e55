// The option keywords of the CardBus builds. HwFindAdapter applies them once, in the order of the
// keyword table, to the adapter's option string: the values that stay with the adapter go
// straight into its AdapterExtension; the choices that only steer HwFindAdapter (the default
// transfer method and the keywords it depends on) come back in CardBusOptionDefaults.
#if defined(PELLIX_CARDBUS_OPTIONS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CARDBUS_OPTIONS_H_
#undef PELLIX_CARDBUS_OPTIONS_H_
#else
#define PELLIX_CARDBUS_OPTIONS_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// What the options decided for HwFindAdapter and are not kept in the adapter.
struct CardBusOptionDefaults {
  UCHAR TransferMethod;   // default method of both devices (kMethod...)
  BOOLEAN Pio16;          // "pio16": device 1 keeps the default method under "poll1"
  BOOLEAN PioBm;          // "piobm"
  BOOLEAN DmaBm;          // "dmabm"
  BOOLEAN Poll1;          // "poll1": device 1 falls back to 32-bit programmed I/O
  BOOLEAN SingleWordDma;  // "sdma": UseMultiwordDma 0 for both devices
  BOOLEAN NoAlign;        // "noalign": no AlignmentMask (Windows 9x build)
};

// ControlImage before any option: read command 2, both bus bits set.
inline constexpr UCHAR kControlImageDefault = 0xB0;
inline constexpr UCHAR kModeAutomatic = 255;  // ModeOverride: choose the transfer mode

// Applies the keyword table to `options` (null: no string; it is lower-cased in place) and
// fills the adapter's option fields.
CardBusOptionDefaults ApplyCardBusOptions(AdapterExtension& adapter, PCHAR options);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_BUS_CARDBUS

#endif  // toggled guard
