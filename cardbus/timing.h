// Transfer-mode timing of the CardBus controller: the timing byte per mode, the choice of a DMA
// mode with SET FEATURES (set transfer mode) or of the PIO timing from the cycle-time words of
// the identify data, and the timing byte the command paths write before each command. The
// controller keeps one timing register for the device being addressed; the driver keeps one
// byte per device and writes it before every command.
#if defined(PELLIX_CARDBUS_TIMING_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CARDBUS_TIMING_H_
#undef PELLIX_CARDBUS_TIMING_H_
#else
#define PELLIX_CARDBUS_TIMING_H_
#endif

#include "core/build.h"
#include "core/bus.h"
#include "core/records.h"
#include "platform/port_driver.h"

#if PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// Timing bytes per mode number. The DMA columns have modes 0 to 2.
inline constexpr UCHAR kPioTiming[5] = {0xD6, 0x85, 0x44, 0x33, 0x13};
inline constexpr UCHAR kMultiwordDmaTiming[3] = {0x88, 0x23, 0x13};
inline constexpr UCHAR kSingleWordDmaTiming[3] = {0xFF, 0x88, 0x44};
inline constexpr UCHAR kHighestPioMode = 4;
inline constexpr UCHAR kHighestDmaMode = 2;

// SET FEATURES, subcommand set transfer mode, and its mode values in Sector Count.
inline constexpr UCHAR kAtaSetFeatures = 0xEF;
inline constexpr UCHAR kFeatureSetTransferMode = 0x03;
inline constexpr UCHAR kTransferModeMultiwordDma = 0x20;  // OR the mode number
inline constexpr UCHAR kTransferModeSingleWordDma = 0x10;

// The PIO mode a device's minimum cycle time (ns) allows; 0 (not reported) gives mode 2.
UCHAR PioModeForCycleTime(USHORT cycleNanoseconds);

// SetTransferMode (core/bus.h) chooses the transfer mode of `device` after its identification: a
// DMA mode through SET FEATURES when its method is bus-master DMA (lowering the method to
// engine-driven PIO when no mode is accepted), else the PIO timing. Sets ModeOverride,
// TimingValue and TimingRegister.

// The timing byte a command for `target` writes to TimingRegister when the request moves its
// data with `method`: TimingValue, with its low four bits raised to 5 for processor I/O.
UCHAR CommandTimingValue(const AdapterExtension& adapter, ULONG target, UCHAR method);
// Writes CommandTimingValue to TimingRegister.
void WriteCommandTiming(const AdapterExtension& adapter, ULONG target, UCHAR method);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_BUS_CARDBUS

#endif  // toggled guard
