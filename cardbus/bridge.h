// Recognition of the CardBus bridges (the host's PCI-to-CardBus controllers) behind which the card
// needs a short PCI latency timer and bus-master runs in multiples of 8 bytes. The Windows NT
// build looks for their Plug and Play names among the PCI devices the system has enumerated; the
// Windows 9x build asks the configuration manager for the parent of the adapter's device node.
#if defined(PELLIX_CARDBUS_BRIDGE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CARDBUS_BRIDGE_H_
#undef PELLIX_CARDBUS_BRIDGE_H_
#else
#define PELLIX_CARDBUS_BRIDGE_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// LatencyTimer when the option leaves it 0: behind a known bridge, and otherwise.
inline constexpr UCHAR kLatencyKnownBridge = 4;
inline constexpr UCHAR kLatencyOtherBridge = 32;

// True when a known CardBus bridge is found. Every failure of a system service answers false.
bool IsKnownCardBusBridge(const AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // PELLIX_BUS_CARDBUS

#endif  // toggled guard
