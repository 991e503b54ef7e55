// The card's memory window as the Windows 9x configuration manager allocated it, and its access
// speed through Socket Services (option "mmspd"). Declared in the 16-bit builds, defined in the
// Windows 9x 16-bit build only: the Windows NT build reaches none of it.
#if defined(PELLIX_PCCARD16_WINDOW_SPEED_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_WINDOW_SPEED_H_
#undef PELLIX_PCCARD16_WINDOW_SPEED_H_
#else
#define PELLIX_PCCARD16_WINDOW_SPEED_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// Speed codes written for the speed indexes 0 to 3.
inline constexpr UCHAR kWindowSpeedCodes[4] = {0x0A, 0x4A, 0x5A, 0x7A};

// The physical base of the first memory window allocated to the adapter's device node (0: none,
// or no device node). Unless `speedIndex` is 4, the Socket Services window found enabled at that
// base gets the speed code of the index.
ULONG FindWindowBase(const AdapterExtension& adapter, UCHAR speedIndex);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif

#endif  // toggled guard
