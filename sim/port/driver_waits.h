// How long the driver's bounded waits let one driver entry run, in virtual time. Every wait of
// the driver is a busy wait of a fixed number of polls a fixed stall apart; a device that never
// answers, or a card that is gone, makes each wait on the way run to its bound, and the entry
// then ends. The figures here add those bounds up along the longest way through an entry; the
// bench's stuck-entry watch is set from the longest of them, so that it stays quiet for every
// entry the driver's waits allow and reports only a wait that does not end, and the port
// driver's Plug and Play stop lets the requests in progress finish within them.
//
// Each figure is an upper bound: it assumes every wait on the way runs out, which no single
// device quite manages. The Windows 9x settle after DEVICE RESET (the longer of the two builds')
// is used for every build.
#pragma once

#include <algorithm>

#include "sim/hw/clock.h"

namespace pellix::sim::driver_waits {

// ---- The primitives ---------------------------------------------------------------------------

inline constexpr Micros kWaitNotBusy = 20000 * 150;     // BSY polls, 150 us apart
inline constexpr Micros kWaitCommandDone = 65535 * 20;  // a non-data command's end
inline constexpr Micros kClearPendingInterrupt = 10000 * 10;
inline constexpr Micros kAtapiSoftReset = 500 + 1'000'000 + kWaitNotBusy + 500;
inline constexpr Micros kQuickChannelReset = 50'000 + 1'000'000 * 5;  // pulse, then polls
inline constexpr Micros kChannelReset = 500'000 + 10001 * 100;
inline constexpr Micros kIdentifyDataPeriod = 1000 * 200;  // one period of polls for DRQ

// ---- Device identification and set-up ------------------------------------------------------

// IDENTIFY (PACKET) DEVICE: the look at a position that is not ready, then two attempts (the
// second after a DEVICE RESET) of four periods each with a busy wait after every period, and the
// waits around the data block.
inline constexpr Micros kExamineNotReady = kAtapiSoftReset + kWaitNotBusy + kChannelReset;
inline constexpr Micros kIssueIdentify = kWaitNotBusy + 4 * (kIdentifyDataPeriod + kWaitNotBusy);
inline constexpr Micros kIdentifyDevice = kExamineNotReady + 2 * kIssueIdentify + kAtapiSoftReset +
                                          2 * kWaitNotBusy + kClearPendingInterrupt;
// CardBus builds: SET FEATURES for each of the three DMA modes until one is taken.
inline constexpr Micros kSetTransferMode = 3 * (kWaitCommandDone + kClearPendingInterrupt);
// INITIALIZE DEVICE PARAMETERS and its late interrupt.
inline constexpr Micros kInitializeDeviceParameters = kWaitCommandDone + kClearPendingInterrupt;
// SET MULTIPLE MODE for the sizes 2 to 128 and the one kept.
inline constexpr Micros kProbeMultiple = 8 * kWaitNotBusy;

// ---- The long entries -------------------------------------------------------------------------

// A bus reset: for each of the two devices the longer of a disk's recovery (channel reset,
// parameters, transfer mode) and a packet device's (DEVICE RESET, identification, transfer
// mode); a disk at position 1 gives a disk before it its parameters again after its reset.
inline constexpr Micros kDiskRecovery =
    kQuickChannelReset + kInitializeDeviceParameters + kSetTransferMode;
inline constexpr Micros kPacketRecovery = kAtapiSoftReset + kIdentifyDevice + kSetTransferMode;
inline constexpr Micros kBusReset =
    std::max(kDiskRecovery, kPacketRecovery) +
    std::max(kDiskRecovery + kInitializeDeviceParameters, kPacketRecovery);

// The interrupt path's wait for a device still busy when its interrupt is serviced (10000 polls
// and 10 more, 5 ms apart), after which it resets the bus.
inline constexpr Micros kBusyAtInterrupt = (10000 + 10) * 5000;
inline constexpr Micros kInterruptThenReset = kBusyAtInterrupt + kBusReset;
// How long a request can stay with the driver once its time-out has passed: the entry running
// then, at worst the interrupt path's busy wait and the bus reset that ends the request, or the
// busy wait ending and the port driver's HwResetBus after it.
inline constexpr Micros kPastTimeOut = kInterruptThenReset;

// Discovery of the two positions: each tried as a disk and then as a packet device, then each
// disk set up.
inline constexpr Micros kFindDevice =
    kIdentifyDevice + kAtapiSoftReset + kWaitNotBusy + kIdentifyDevice + kSetTransferMode;
// A disk at position 1 reset by the channel gives a disk before it its parameters again.
inline constexpr Micros kSetUpDisk =
    kChannelReset + 2 * kInitializeDeviceParameters + kProbeMultiple;
inline constexpr Micros kDiscovery = 2 * (kFindDevice + kSetUpDisk);
// The Plug and Play restart: a bus reset, then discovery.
inline constexpr Micros kRestart = kBusReset + kDiscovery;

// The longest any one entry may run (some six and a half minutes of virtual time).
inline constexpr Micros kLongestEntry = std::max({kInterruptThenReset, kDiscovery, kRestart});

}  // namespace pellix::sim::driver_waits
