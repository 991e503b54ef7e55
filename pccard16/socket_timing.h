// The PC Card socket that holds the card, on a socket controller with the Intel 82365SL-
// compatible register set at I/O ports 0x3E0 (index) and 0x3E1 (data), and its timing registers:
// found, saved, set to the fast values ("fast" / "hs0") and put back later. Declared in the 16-bit
// builds, defined in the Windows 9x 16-bit build only: the Windows NT build reaches none of it.
#if defined(PELLIX_PCCARD16_SOCKET_TIMING_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_SOCKET_TIMING_H_
#undef PELLIX_PCCARD16_SOCKET_TIMING_H_
#else
#define PELLIX_PCCARD16_SOCKET_TIMING_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

inline constexpr UCHAR kNoCardSocket = 0xFF;  // CardSocket: no socket found

// HwFindAdapter's step: CardSocket kNoCardSocket, then with `fast` the socket found, its timing
// saved and the fast timing set.
void SetUpSocketTiming(AdapterExtension& adapter, bool fast);
// CardSocket = the socket (0 or 1) whose enabled I/O window starts at the command block, or
// kNoCardSocket when there is no recognised controller or no such socket.
void FindCardSocket(AdapterExtension& adapter);
// The socket's six timing registers into SavedSocketTiming.
void SaveSocketTiming(AdapterExtension& adapter);
// Writes the fast timing (0, 2, 0 for both timing sets).
void SetFastSocketTiming(const AdapterExtension& adapter);
// Writes SavedSocketTiming back.
void RestoreSocketTiming(const AdapterExtension& adapter);
// The last three do nothing when CardSocket is kNoCardSocket.

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif

#endif  // toggled guard
