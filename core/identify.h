// Device discovery and identification: the IDENTIFY DEVICE / IDENTIFY PACKET DEVICE words the
// driver consults (word numbers of the ATA standard), and the routines that find the devices of
// the channel, read their identify data and bring ATA disks into a usable state (geometry,
// INITIALIZE DEVICE PARAMETERS, the READ/WRITE MULTIPLE block size).
#if defined(PELLIX_CORE_IDENTIFY_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_IDENTIFY_H_
#undef PELLIX_CORE_IDENTIFY_H_
#else
#define PELLIX_CORE_IDENTIFY_H_
#endif

#include "core/build.h"
#include "core/records.h"
#include "platform/port_driver.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// ---- IDENTIFY words -----------------------------------------------------------------------------

inline constexpr unsigned kIdWordConfig = 0;           // general configuration
inline constexpr unsigned kIdWordCylinders = 1;        // default cylinders
inline constexpr unsigned kIdWordHeads = 3;            // default heads
inline constexpr unsigned kIdWordSectors = 6;          // default sectors per track
inline constexpr unsigned kIdWordModel = 27;           // model string, words 27 to 46
inline constexpr unsigned kIdModelWords = 20;          // two characters a word, first high
inline constexpr unsigned kIdWordMultipleMax = 47;     // bits 7:0 largest READ/WRITE MULTIPLE
inline constexpr unsigned kIdWordCapabilities = 49;    // DMA and LBA supported
inline constexpr unsigned kIdWordLbaSectors = 60;      // LBA-addressable sectors, low word
inline constexpr unsigned kIdWordLbaSectorsHigh = 61;  // and high word
inline constexpr unsigned kIdWordSingleWordDma = 62;   // bits 7:0 single-word DMA modes
inline constexpr unsigned kIdWordMultiwordDma = 63;    // bits 7:0 multiword DMA modes
inline constexpr unsigned kIdWordAdvancedPio = 64;     // bits 1:0 PIO modes 3 and 4
inline constexpr unsigned kIdWordPioCycle = 67;        // minimum PIO cycle, no flow control, ns
inline constexpr unsigned kIdWordPioCycleIordy = 68;   // minimum PIO cycle with IORDY, ns

inline constexpr USHORT kIdConfigPacketDrqInterrupt = 0x0020;  // packet wanted by interrupt
inline constexpr USHORT kIdConfigRemovable = 0x0080;           // removable medium
inline constexpr USHORT kIdConfigTapeMask = 0x0F00;            // bits 11:8 ...
inline constexpr USHORT kIdConfigTape = 0x0100;                // ... 0001b: sequential access
inline constexpr USHORT kIdCapabilityDma = 0x0100;             // word 49 bit 8
inline constexpr USHORT kIdCapabilityLba = 0x0200;             // word 49 bit 9
inline constexpr USHORT kIdAdvancedPioModes = 0x0003;          // word 64: PIO 3 or 4 supported
inline constexpr USHORT kIdLowByte = 0x00FF;                   // words 47, 62 and 63

// IDENTIFY PACKET DEVICE word 0 bits 12:8: the peripheral device type.
inline constexpr USHORT kIdConfigTypeShift = 8;
inline constexpr USHORT kIdConfigTypeMask = 0x1F;
inline constexpr UCHAR kDeviceTypeCdRom = 0x05;
inline constexpr UCHAR kDeviceTypeOptical = 0x07;

// The peripheral device type kept for `device`.
inline UCHAR PacketDeviceType(const AdapterExtension& adapter, ULONG device) {
  return static_cast<UCHAR>((adapter.DeviceIdentify[device][kIdWordConfig] >> kIdConfigTypeShift) &
                            kIdConfigTypeMask);
}

// Identify word `word` as kept for `device`; 0 for a word this build does not keep.
inline USHORT KeptIdentifyWord(const AdapterExtension& adapter, ULONG device, unsigned word) {
  return word < kIdentifyWordsKept ? adapter.DeviceIdentify[device][word] : USHORT{0};
}

// ---- Commands -----------------------------------------------------------------------------------

inline constexpr UCHAR kAtaIdentifyDevice = 0xEC;
inline constexpr UCHAR kAtaIdentifyPacketDevice = 0xA1;
inline constexpr UCHAR kAtaInitializeDeviceParameters = 0x91;
inline constexpr UCHAR kAtaSetMultipleMode = 0xC6;

inline constexpr ULONG kAtapiBlockSize = 2048;  // BlockSize of every ATAPI device found

// ---- Routines -----------------------------------------------------------------------------------

// Finds, identifies and sets up device 0 and device 1. True when at least one device answered.
// Leaves device 0 selected.
bool FindDevices(AdapterExtension& adapter);

// Before a rediscovery: no device is known to be present, none to be ATAPI.
inline void ForgetDevices(AdapterExtension& adapter) {
  for (ULONG device = 0; device < kDeviceCount; ++device) {
    adapter.DevicePresent[device] = 0;
    adapter.DeviceIsAtapi[device] = 0;
  }
}

// Reads the identify data of `device` with `command` (kAtaIdentifyDevice or
// kAtaIdentifyPacketDevice) into IdentifyBuffer and its leading words into DeviceIdentify. True
// when the 512 bytes were read.
bool IdentifyDevice(AdapterExtension& adapter, ULONG device, UCHAR command);

// Polls Alternate Status for the identify data after IDENTIFY DEVICE or IDENTIFY PACKET DEVICE:
// at most kIdentifyDataPolls reads, kIdentifyBusyStall apart while BSY is set and
// kIdentifyIdleStall apart while neither BSY nor DRQ is. True once DRQ shows without BSY; with
// `busyDataOnLastPoll`, also BSY and DRQ together on the last read, as a floating bus reads.
bool WaitIdentifyData(const AdapterExtension& adapter, bool busyDataOnLastPoll);
inline constexpr ULONG kIdentifyDataPolls = 1000;
inline constexpr ULONG kIdentifyBusyStall = 100;  // BSY still set
inline constexpr ULONG kIdentifyIdleStall = 200;  // neither BSY nor DRQ yet

// Reads the 256 identify words offered by `device` into IdentifyBuffer and keeps their leading
// words in its DeviceIdentify.
void ReadIdentifyData(AdapterExtension& adapter, ULONG device);

// Rewrites the kept geometry words of ATA disk `device` (cylinders, heads, sectors per track)
// into its logical geometry: the translations that replace some reported ones, the PC-98
// translation, and the cylinders that the disk's capacity gives. True when the disk takes a
// translation that needs neither INITIALIZE DEVICE PARAMETERS nor SET MULTIPLE MODE.
bool ApplyLogicalGeometry(AdapterExtension& adapter, ULONG device);

// INITIALIZE DEVICE PARAMETERS with the kept heads and sectors per track. True on success.
bool InitializeDeviceParameters(AdapterExtension& adapter, ULONG device);

// After a channel reset made for `device`: the ATA disks before it, which the reset reached too
// after they had been given their geometry, take INITIALIZE DEVICE PARAMETERS again (a disk that
// reverts to its power-on translation at a reset would otherwise take CHS addresses in another
// geometry than the driver's). Their results are not used: a failure is met by the next request.
void ReapplyEarlierGeometry(AdapterExtension& adapter, ULONG device);

// Finds the largest READ/WRITE MULTIPLE block the disk accepts, up to MultipleLimitOption, and
// stores it in MultipleSectors (0: the single-sector commands).
void ProbeMultiple(AdapterExtension& adapter, ULONG device);

// The character `index` (from 0) of the model string kept for `device`.
char ModelCharacter(const AdapterExtension& adapter, ULONG device, unsigned index);

// Sets the ATAPI model quirks of `device` (ModeSelectPageQuirk, LongTimeoutQuirk, PdQuirk) from
// its model string, and in the Windows NT CardBus build the mode of the drives that need it.
void SetModelQuirks(AdapterExtension& adapter, ULONG device);

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
