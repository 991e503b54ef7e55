// The data blocks of the 16-bit builds: DataPortRead and DataPortWrite move one block between
// DataPointer and the card's data register by one of three paths, which the access mode and the
// window enables select: the I/O data port in 16-bit units, the same port in 32-bit units, or the
// card's 4096-byte memory window, in which every address stands for the data register. The card
// is told the path in CardControl before the block (0x01, 0x09 or 0x11) and 0x00 after it.
// 16-bit builds only; empty in the others.
#if defined(PELLIX_PCCARD16_MEMORY_WINDOW_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_MEMORY_WINDOW_H_
#undef PELLIX_PCCARD16_MEMORY_WINDOW_H_
#else
#define PELLIX_PCCARD16_MEMORY_WINDOW_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

inline constexpr ULONG kWindowBytes = 4096;
inline constexpr ULONG kWindowCopyWords = kWindowBytes / 2;  // one copy fills the window once
inline constexpr ULONG kWindowReadMultiple = 128;  // reads use the window for multiples of this

// Reads `words` 16-bit words from the data register to DataPointer: through the window when the
// mode is the window, reads through it are enabled and the count is a multiple of 128 words;
// else through the port, in 32-bit units for an even count in port mode 0 or in window mode,
// otherwise in 16-bit units.
void DataPortRead(const AdapterExtension& adapter, ULONG words);
// Writes `words` 16-bit words from DataPointer to the data register: through the window when the
// mode is the window, writes through it are enabled and the count is even; else through the
// port, in 32-bit units for an even count in port mode 0, otherwise in 16-bit units.
void DataPortWrite(const AdapterExtension& adapter, ULONG words);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif  // !PELLIX_BUS_CARDBUS

#endif  // toggled guard
