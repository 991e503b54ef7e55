// The 16-bit builds' data-block moves between DataPointer and the card's data register, by the
// path that the access mode and the window enables select. 16-bit builds only; empty in the
// others.
#if defined(PELLIX_PCCARD16_DATA_PORT_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_PCCARD16_DATA_PORT_H_
#undef PELLIX_PCCARD16_DATA_PORT_H_
#else
#define PELLIX_PCCARD16_DATA_PORT_H_
#endif

#include "core/build.h"
#include "core/records.h"

#if !PELLIX_BUS_CARDBUS
namespace pellix::PELLIX_BUILD_NAMESPACE {

// Read or write `words` 16-bit words at DataPointer; neither advances DataPointer nor WordsLeft.
void DataPortRead(const AdapterExtension& adapter, ULONG words);
void DataPortWrite(const AdapterExtension& adapter, ULONG words);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
#endif

#endif  // toggled guard
