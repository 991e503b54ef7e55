// Register bits, control values, signatures and command codes of the parallel ATA interface, as
// the device models and the channel use them. Values and names follow ATA/ATAPI-4..6 (register
// and protocol model, command set) and, for the packet devices, ATA/ATAPI-4..6 clause 9 (PACKET
// protocol).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellix::sim::ata {

// Status register (ATA/ATAPI-5 7.15.6).
inline constexpr uint8_t kStatusBsy = 0x80;   // busy: the device owns the command block
inline constexpr uint8_t kStatusDrdy = 0x40;  // device ready to accept commands
inline constexpr uint8_t kStatusDf = 0x20;    // device fault
inline constexpr uint8_t kStatusDsc = 0x10;   // seek complete; DSC/SERV for packet devices
inline constexpr uint8_t kStatusDrq = 0x08;   // data request: a data (or packet) block is ready
inline constexpr uint8_t kStatusCorr = 0x04;  // corrected data (obsolete)
inline constexpr uint8_t kStatusIdx = 0x02;   // index (obsolete, vendor specific)
inline constexpr uint8_t kStatusErr = 0x01;   // error: see the Error register
// What the one device of a single-device channel answers for the absent one (Status and
// Alternate Status).
inline constexpr uint8_t kStatusAbsentDevice = 0x00;

// Error register, ATA commands (ATA/ATAPI-5 7.7 and the command descriptions).
inline constexpr uint8_t kErrorIcrc = 0x80;  // interface CRC error (formerly bad block)
inline constexpr uint8_t kErrorUnc = 0x40;   // uncorrectable data error
inline constexpr uint8_t kErrorMc = 0x20;    // media changed (removable media)
inline constexpr uint8_t kErrorIdnf = 0x10;  // ID not found: address outside the medium
inline constexpr uint8_t kErrorMcr = 0x08;   // media change requested (removable media)
inline constexpr uint8_t kErrorAbrt = 0x04;  // command aborted
inline constexpr uint8_t kErrorNm = 0x02;    // no media (removable media)
inline constexpr uint8_t kErrorAmnf = 0x01;  // address mark not found (obsolete)
// Error register, packet devices (ATA/ATAPI-5 8.21): sense key in bits 7:4.
inline constexpr uint8_t kErrorSenseKeyShift = 4;
inline constexpr uint8_t kErrorEom = 0x02;  // end of medium
inline constexpr uint8_t kErrorIli = 0x01;  // illegal length indication

// Device Control register (ATA/ATAPI-5 7.9).
inline constexpr uint8_t kControlHob = 0x80;   // high-order byte (48-bit register readback)
inline constexpr uint8_t kControlSrst = 0x04;  // software reset of both devices
inline constexpr uint8_t kControlNien = 0x02;  // INTRQ disabled

// Device/Head register (ATA/ATAPI-5 7.10).
inline constexpr uint8_t kDeviceLba = 0x40;       // LBA addressing (bits 3:0 hold LBA 27:24)
inline constexpr uint8_t kDeviceDev = 0x10;       // device 1 selected
inline constexpr uint8_t kDeviceHeadMask = 0x0F;  // head number, or LBA bits 27:24

// Interrupt reason, read from Sector Count on a packet device (ATA/ATAPI-5 9.2).
inline constexpr uint8_t kReasonCoD = 0x01;  // command packet or status (1), data (0)
inline constexpr uint8_t kReasonIo = 0x02;   // transfer to the host (1), to the device (0)
inline constexpr uint8_t kReasonRel = 0x04;  // bus released (overlap)

// Features bits of the PACKET command (ATA/ATAPI-5 8.21).
inline constexpr uint8_t kPacketDma = 0x01;      // data phase by DMA
inline constexpr uint8_t kPacketOverlap = 0x02;  // overlapped command

// Signatures left after power-on, software reset, DEVICE RESET and EXECUTE DEVICE DIAGNOSTIC
// (ATA/ATAPI-5 9.1, 9.12): Sector Count, Sector Number, Cylinder Low, Cylinder High.
inline constexpr uint8_t kSignatureCount = 0x01;
inline constexpr uint8_t kSignatureSector = 0x01;
inline constexpr uint8_t kSignatureAtaLow = 0x00;
inline constexpr uint8_t kSignatureAtaHigh = 0x00;
inline constexpr uint8_t kSignaturePacketLow = 0x14;
inline constexpr uint8_t kSignaturePacketHigh = 0xEB;
// Diagnostic codes in the Error register after a reset (ATA/ATAPI-5 8.11, table 10).
inline constexpr uint8_t kDiagnosticPassed = 0x01;
inline constexpr uint8_t kDiagnosticDevice1Failed = 0x80;  // ORed in by device 0

// Command codes (ATA/ATAPI-5 clause 8).
inline constexpr uint8_t kCmdNop = 0x00;
inline constexpr uint8_t kCmdDeviceReset = 0x08;
inline constexpr uint8_t kCmdRecalibrate = 0x10;  // 0x10..0x1F, obsolete
inline constexpr uint8_t kCmdReadSectors = 0x20;
inline constexpr uint8_t kCmdReadSectorsNoRetry = 0x21;
inline constexpr uint8_t kCmdWriteSectors = 0x30;
inline constexpr uint8_t kCmdWriteSectorsNoRetry = 0x31;
inline constexpr uint8_t kCmdReadVerifySectors = 0x40;
inline constexpr uint8_t kCmdReadVerifySectorsNoRetry = 0x41;
inline constexpr uint8_t kCmdSeek = 0x70;
inline constexpr uint8_t kCmdExecuteDeviceDiagnostic = 0x90;
inline constexpr uint8_t kCmdInitializeDeviceParameters = 0x91;
inline constexpr uint8_t kCmdPacket = 0xA0;
inline constexpr uint8_t kCmdIdentifyPacketDevice = 0xA1;
inline constexpr uint8_t kCmdReadMultiple = 0xC4;
inline constexpr uint8_t kCmdWriteMultiple = 0xC5;
inline constexpr uint8_t kCmdSetMultipleMode = 0xC6;
inline constexpr uint8_t kCmdReadDma = 0xC8;
inline constexpr uint8_t kCmdReadDmaNoRetry = 0xC9;
inline constexpr uint8_t kCmdWriteDma = 0xCA;
inline constexpr uint8_t kCmdWriteDmaNoRetry = 0xCB;
inline constexpr uint8_t kCmdGetMediaStatus = 0xDA;
inline constexpr uint8_t kCmdMediaLock = 0xDE;
inline constexpr uint8_t kCmdMediaUnlock = 0xDF;
inline constexpr uint8_t kCmdStandbyImmediate = 0xE0;
inline constexpr uint8_t kCmdIdleImmediate = 0xE1;
inline constexpr uint8_t kCmdCheckPowerMode = 0xE5;
inline constexpr uint8_t kCmdFlushCache = 0xE7;
inline constexpr uint8_t kCmdIdentifyDevice = 0xEC;
inline constexpr uint8_t kCmdMediaEject = 0xED;
inline constexpr uint8_t kCmdSetFeatures = 0xEF;

// SET FEATURES subcommands (Features register) and transfer-mode values (Sector Count),
// ATA/ATAPI-5 8.37.
inline constexpr uint8_t kFeatureEnableWriteCache = 0x02;
inline constexpr uint8_t kFeatureSetTransferMode = 0x03;
inline constexpr uint8_t kFeatureDisableReadLookAhead = 0x55;
inline constexpr uint8_t kFeatureDisableWriteCache = 0x82;
inline constexpr uint8_t kFeatureEnableReadLookAhead = 0xAA;
inline constexpr uint8_t kModePioDefault = 0x00;         // PIO default mode
inline constexpr uint8_t kModePioDefaultNoIordy = 0x01;  // PIO default mode, IORDY disabled
inline constexpr uint8_t kModePioFlowControl = 0x08;     // 00001nnn: PIO flow-control mode n
inline constexpr uint8_t kModeSingleWordDma = 0x10;      // 00010nnn: single-word DMA mode n
inline constexpr uint8_t kModeMultiwordDma = 0x20;       // 00100nnn: multiword DMA mode n
inline constexpr uint8_t kModeUltraDma = 0x40;           // 01000nnn: Ultra DMA mode n
inline constexpr uint8_t kModeNumberMask = 0x07;
inline constexpr uint8_t kModeKindMask = 0xF8;

// GET MEDIA STATUS result bits in the Error register (ATA/ATAPI-5 8.13).
inline constexpr uint8_t kMediaWriteProtected = 0x40;  // WP

// IDENTIFY DEVICE / IDENTIFY PACKET DEVICE word numbers (ATA/ATAPI-5 8.15 table 13, 8.16
// table 16) and the bits the models set in them.
inline constexpr size_t kIdConfig = 0;          // general configuration
inline constexpr size_t kIdCylinders = 1;       // default cylinders
inline constexpr size_t kIdHeads = 3;           // default heads
inline constexpr size_t kIdSectors = 6;         // default sectors per track
inline constexpr size_t kIdSerial = 10;         // 20 ASCII characters
inline constexpr size_t kIdFirmware = 23;       // 8 ASCII characters
inline constexpr size_t kIdModel = 27;          // 40 ASCII characters
inline constexpr size_t kIdSerialChars = 20;    // words 10-19, two characters a word
inline constexpr size_t kIdFirmwareChars = 8;   // words 23-26
inline constexpr size_t kIdModelChars = 40;     // words 27-46
inline constexpr size_t kIdMultipleMax = 47;    // 0x80 in the high byte, limit in the low byte
inline constexpr size_t kIdCapabilities = 49;   // bit 9 LBA, bit 8 DMA
inline constexpr size_t kIdPioTimingMode = 51;  // obsolete PIO data transfer cycle timing mode
inline constexpr size_t kIdValidity = 53;       // bit 0 words 54-58 valid, bit 1 words 64-70 valid
inline constexpr size_t kIdCurCylinders = 54;   // current translation
inline constexpr size_t kIdCurHeads = 55;
inline constexpr size_t kIdCurSectors = 56;
inline constexpr size_t kIdCurCapacity = 57;       // words 57-58
inline constexpr size_t kIdMultipleSetting = 59;   // bit 8 valid, bits 7:0 current block size
inline constexpr size_t kIdLbaCapacity = 60;       // words 60-61
inline constexpr size_t kIdMajorVersion = 80;      // bits 1..5: ATA-1 .. ATA/ATAPI-5
inline constexpr size_t kIdCommandSets = 82;       // bit 2 removable media feature set
inline constexpr size_t kIdCommandSets2 = 83;      // bit 14 set, bit 15 clear: word valid
inline constexpr size_t kIdRemovableStatus = 127;  // bits 1:0 = 01: media status notification
inline constexpr size_t kIdSingleWordDma = 62;     // supported (7:0) and selected (15:8) modes
inline constexpr size_t kIdMultiwordDma = 63;
inline constexpr size_t kIdAdvancedPio = 64;        // bits 1:0 PIO modes 3 and 4
inline constexpr size_t kIdMinMultiwordCycle = 65;  // ns
inline constexpr size_t kIdRecMultiwordCycle = 66;  // ns
inline constexpr size_t kIdPioCycle = 67;           // minimum PIO cycle without flow control, ns
inline constexpr size_t kIdPioCycleIordy = 68;      // minimum PIO cycle with IORDY, ns
inline constexpr size_t kIdIntegrity = 255;  // integrity word: bits 7:0 signature, 15:8 checksum
inline constexpr uint16_t kConfigRemovable = 0x0080;  // word 0 bit 7: removable medium
inline constexpr uint16_t kConfigPacket = 0x8000;     // word 0 bits 15:14 = 10b: packet device
inline constexpr uint16_t kConfigIntrqDrq = 0x0020;  // word 0 bits 6:5 = 01b: INTRQ with packet DRQ
inline constexpr unsigned kConfigDeviceTypeShift = 8;      // word 0 bits 12:8: packet device type
inline constexpr uint16_t kCapDma = 0x0100;                // word 49 bit 8
inline constexpr uint16_t kCapLba = 0x0200;                // word 49 bit 9
inline constexpr uint16_t kCapIordy = 0x0800;              // word 49 bit 11
inline constexpr uint16_t kValidCurrentGeometry = 0x0001;  // word 53 bit 0: words 54-58 valid
inline constexpr uint16_t kValidTimingWords = 0x0002;      // word 53 bit 1: words 64-70 valid
inline constexpr uint16_t kMajorAta1To4 = 0x001E;          // word 80: ATA-1 to ATA/ATAPI-4
inline constexpr uint8_t kIntegritySignature = 0xA5;  // word 255 bits 7:0: the checksum is valid

inline constexpr unsigned kSectorBytes = 512;
inline constexpr unsigned kIdentifyWords = 256;

}  // namespace pellix::sim::ata
