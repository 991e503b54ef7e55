// The 16-bit card's own register beside the ATA control block: CardControl, which opens the
// data path for a port transfer of the chosen width and shows whether the card's interrupt is
// pending; and the port spans of the two blocks. 16-bit builds only; empty in the others.
#if defined(PELLIX_PCCARD16_CARD_CONTROL_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_CARD_CONTROL_H_
#undef PELLIX_PCCARD16_CARD_CONTROL_H_
#else
#define PELLIX_PCCARD16_CARD_CONTROL_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

inline constexpr ULONG kCommandBlockSpan = 8;  // ports at RegisterBase
inline constexpr ULONG kControlBlockSpan = 2;  // ports at ControlBase
inline constexpr ULONG kRegCardControl = 0x1;  // from ControlBase

inline constexpr UCHAR kCardControlIdle = 0x00;              // data path closed
inline constexpr UCHAR kCardControlPortData16 = 0x01;        // 16-bit port transfer
inline constexpr UCHAR kCardControlPortData32 = 0x09;        // 32-bit port transfer
inline constexpr UCHAR kCardControlWindowData = 0x11;        // transfer through the memory window
inline constexpr UCHAR kCardControlInterruptQuery = 0xC0;    // written before the pending test
inline constexpr UCHAR kCardControlInterruptPending = 0x10;  // read back: card interrupt pending

inline constexpr UCHAR kCardResetAsserted = 0xA1;  // card and channel held in reset
inline constexpr UCHAR kCardResetReleased = 0x81;  // reset released
inline constexpr ULONG kCardResetPulseMicros = 25;
inline constexpr ULONG kCardResetRecoveryMicros = 2000000;  // the devices come back from the reset

// The CardControl port of an adapter whose ControlBase HwFindAdapter has set.
inline PUCHAR CardControlOf(const AdapterExtension& adapter) {
  return adapter.ControlBase + kRegCardControl;
}

// Holds the card and its channel in reset for a moment, gives the devices time to recover and
// leaves the data path closed: 0xA1, 25 us, 0x81, 2 s, 0x00.
inline void PulseCardReset(const AdapterExtension& adapter) {
  const PUCHAR card = CardControlOf(adapter);
  ScsiPortWritePortUchar(card, kCardResetAsserted);
  ScsiPortStallExecution(kCardResetPulseMicros);
  ScsiPortWritePortUchar(card, kCardResetReleased);
  ScsiPortStallExecution(kCardResetRecoveryMicros);
  ScsiPortWritePortUchar(card, kCardControlIdle);
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_BUS_CARDBUS

#endif  // toggled guard
