// Two steps that HwFindAdapter takes in both bus modes: the test of the machine's reset vector
// for a PC-98 (Pc98Machine), and the final check that the ATA device register answers.
#if defined(PELLIX_CORE_ADAPTER_PROBE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_ADAPTER_PROBE_H_
#undef PELLIX_CORE_ADAPTER_PROBE_H_
#else
#define PELLIX_CORE_ADAPTER_PROBE_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Sets Pc98Machine from the 16 bytes at the processor's reset entry: a PC-98 jumps into segment
// 0xFD80 (bytes 3 and 4 are 0x80 and 0xFD). The Windows 9x 16-bit build takes either byte as
// enough, the other builds need both. Leaves Pc98Machine as it was when the bytes cannot be
// mapped.
VOID ProbePc98ResetVector(PVOID extension, const PORT_CONFIGURATION_INFORMATION* config);

// Selects device 0 and reads Device/Head back, at most 5 times 100,000 microseconds apart: true
// as soon as it reads 0xA0, or 0x80 (a busy device answers with its status).
bool DeviceRegisterAnswers(const AdapterExtension& adapter);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
