// The SCSI side of a request: operation codes of the CDB, status bytes, sense keys and additional
// sense codes, and the fixed-format sense data (SCSI-2 / SPC, MMC and SSC command sets).
#ifndef PELLIX_PLATFORM_SCSI_CODES_H_
#define PELLIX_PLATFORM_SCSI_CODES_H_

#include "platform/win_types.h"

// ---- Operation codes (CDB byte 0) -------------------------------------------------------------

inline constexpr UCHAR SCSIOP_TEST_UNIT_READY = 0x00;
// Some commands for different device types share one code, as here with 0x01, so the code alone
// does not name the command; the device type decides. One switch cannot hold both names as case
// labels, because their values are equal.
inline constexpr UCHAR SCSIOP_REZERO_UNIT = 0x01;  // tape: REWIND
inline constexpr UCHAR SCSIOP_REWIND = 0x01;
inline constexpr UCHAR SCSIOP_REQUEST_SENSE = 0x03;
inline constexpr UCHAR SCSIOP_FORMAT_UNIT = 0x04;
inline constexpr UCHAR SCSIOP_READ_BLOCK_LIMITS = 0x05;
inline constexpr UCHAR SCSIOP_REASSIGN_BLOCKS = 0x07;
// The 6-byte form carries a 21-bit block address, up to 0x1FFFFF, and a one-byte count in which 0
// means 256 blocks.
inline constexpr UCHAR SCSIOP_READ6 = 0x08;
inline constexpr UCHAR SCSIOP_WRITE6 = 0x0A;
inline constexpr UCHAR SCSIOP_SEEK6 = 0x0B;
inline constexpr UCHAR SCSIOP_WRITE_FILEMARKS = 0x10;
inline constexpr UCHAR SCSIOP_SPACE = 0x11;
inline constexpr UCHAR SCSIOP_INQUIRY = 0x12;
inline constexpr UCHAR SCSIOP_VERIFY6 = 0x13;
inline constexpr UCHAR SCSIOP_RECOVER_BUF_DATA = 0x14;
inline constexpr UCHAR SCSIOP_MODE_SELECT = 0x15;
inline constexpr UCHAR SCSIOP_RESERVE_UNIT = 0x16;
inline constexpr UCHAR SCSIOP_RELEASE_UNIT = 0x17;
inline constexpr UCHAR SCSIOP_COPY = 0x18;
inline constexpr UCHAR SCSIOP_ERASE = 0x19;
inline constexpr UCHAR SCSIOP_MODE_SENSE = 0x1A;
// 0x1B is shared in the same way: a disk or CD-ROM starts or stops its unit, a tape drive loads or
// unloads.
inline constexpr UCHAR SCSIOP_START_STOP_UNIT = 0x1B;
inline constexpr UCHAR SCSIOP_LOAD_UNLOAD = 0x1B;  // tape
inline constexpr UCHAR SCSIOP_RECEIVE_DIAGNOSTIC = 0x1C;
inline constexpr UCHAR SCSIOP_SEND_DIAGNOSTIC = 0x1D;
inline constexpr UCHAR SCSIOP_MEDIUM_REMOVAL = 0x1E;
inline constexpr UCHAR SCSIOP_READ_FORMATTED_CAPACITY = 0x23;
inline constexpr UCHAR SCSIOP_READ_CAPACITY = 0x25;
// The top three bits of a code give the CDB length group: 0x28 >> 5 is 1, a 10-byte CDB. Here a
// count of 0 transfers nothing, unlike SCSIOP_READ6, so a conversion between the forms must treat
// 0 specially.
inline constexpr UCHAR SCSIOP_READ = 0x28;
inline constexpr UCHAR SCSIOP_WRITE = 0x2A;
inline constexpr UCHAR SCSIOP_SEEK = 0x2B;
inline constexpr UCHAR SCSIOP_LOCATE = 0x2B;  // tape
inline constexpr UCHAR SCSIOP_WRITE_VERIFY = 0x2E;
inline constexpr UCHAR SCSIOP_VERIFY = 0x2F;
inline constexpr UCHAR SCSIOP_SYNCHRONIZE_CACHE = 0x35;
inline constexpr UCHAR SCSIOP_READ_POSITION = 0x34;  // tape
inline constexpr UCHAR SCSIOP_WRITE_BUFFER = 0x3B;
inline constexpr UCHAR SCSIOP_READ_BUFFER = 0x3C;
inline constexpr UCHAR SCSIOP_READ_SUB_CHANNEL = 0x42;
inline constexpr UCHAR SCSIOP_READ_TOC = 0x43;
inline constexpr UCHAR SCSIOP_READ_HEADER = 0x44;
inline constexpr UCHAR SCSIOP_PLAY_AUDIO = 0x45;
inline constexpr UCHAR SCSIOP_GET_CONFIGURATION = 0x46;
inline constexpr UCHAR SCSIOP_PLAY_AUDIO_MSF = 0x47;
inline constexpr UCHAR SCSIOP_GET_EVENT_STATUS = 0x4A;
inline constexpr UCHAR SCSIOP_PAUSE_RESUME = 0x4B;
inline constexpr UCHAR SCSIOP_LOG_SELECT = 0x4C;
inline constexpr UCHAR SCSIOP_LOG_SENSE = 0x4D;
inline constexpr UCHAR SCSIOP_STOP_PLAY_SCAN = 0x4E;
inline constexpr UCHAR SCSIOP_READ_DISC_INFORMATION = 0x51;
inline constexpr UCHAR SCSIOP_READ_TRACK_INFORMATION = 0x52;
inline constexpr UCHAR SCSIOP_MODE_SELECT10 = 0x55;
inline constexpr UCHAR SCSIOP_MODE_SENSE10 = 0x5A;
// 0xA8 >> 5 is 5, the group of 12-byte CDBs, which leaves room for a 32-bit block count.
inline constexpr UCHAR SCSIOP_READ12 = 0xA8;
inline constexpr UCHAR SCSIOP_WRITE12 = 0xAA;
inline constexpr UCHAR SCSIOP_READ_CD_MSF = 0xB9;
inline constexpr UCHAR SCSIOP_SCAN_CD = 0xBA;
inline constexpr UCHAR SCSIOP_SET_CD_SPEED = 0xBB;
inline constexpr UCHAR SCSIOP_MECHANISM_STATUS = 0xBD;
inline constexpr UCHAR SCSIOP_READ_CD = 0xBE;

// ---- Status byte (ScsiStatus) -----------------------------------------------------------------

inline constexpr UCHAR SCSISTAT_GOOD = 0x00;
// The status says only that sense data is waiting; the reason comes from the sense key and the
// additional codes in SENSE_DATA.
inline constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;
inline constexpr UCHAR SCSISTAT_CONDITION_MET = 0x04;
inline constexpr UCHAR SCSISTAT_BUSY = 0x08;
inline constexpr UCHAR SCSISTAT_INTERMEDIATE = 0x10;
inline constexpr UCHAR SCSISTAT_RESERVATION_CONFLICT = 0x18;
inline constexpr UCHAR SCSISTAT_COMMAND_TERMINATED = 0x22;
// 0x28 is also SCSIOP_READ and SCSI_ADSENSE_MEDIUM_CHANGED. All three are plain UCHAR constants,
// so the compiler does not notice one used in place of another.
inline constexpr UCHAR SCSISTAT_QUEUE_FULL = 0x28;

// ---- Sense keys and additional sense codes ----------------------------------------------------

inline constexpr UCHAR SCSI_SENSE_NO_SENSE = 0x00;
inline constexpr UCHAR SCSI_SENSE_RECOVERED_ERROR = 0x01;
inline constexpr UCHAR SCSI_SENSE_NOT_READY = 0x02;
inline constexpr UCHAR SCSI_SENSE_MEDIUM_ERROR = 0x03;
inline constexpr UCHAR SCSI_SENSE_HARDWARE_ERROR = 0x04;
inline constexpr UCHAR SCSI_SENSE_ILLEGAL_REQUEST = 0x05;
inline constexpr UCHAR SCSI_SENSE_UNIT_ATTENTION = 0x06;
inline constexpr UCHAR SCSI_SENSE_DATA_PROTECT = 0x07;
inline constexpr UCHAR SCSI_SENSE_BLANK_CHECK = 0x08;
inline constexpr UCHAR SCSI_SENSE_UNIQUE = 0x09;
inline constexpr UCHAR SCSI_SENSE_COPY_ABORTED = 0x0A;
inline constexpr UCHAR SCSI_SENSE_ABORTED_COMMAND = 0x0B;
inline constexpr UCHAR SCSI_SENSE_EQUAL = 0x0C;
inline constexpr UCHAR SCSI_SENSE_VOL_OVERFLOW = 0x0D;
inline constexpr UCHAR SCSI_SENSE_MISCOMPARE = 0x0E;
// 0x0F is the largest key that the four-bit field can hold.
inline constexpr UCHAR SCSI_SENSE_RESERVED = 0x0F;

// Code 0x00 can still carry news in its qualifier: 0x00 with qualifier 0x01 reports a filemark.
inline constexpr UCHAR SCSI_ADSENSE_NO_SENSE = 0x00;
inline constexpr UCHAR SCSI_ADSENSE_LUN_NOT_READY = 0x04;
inline constexpr UCHAR SCSI_ADSENSE_WRITE_ERROR = 0x0C;
inline constexpr UCHAR SCSI_ADSENSE_TRACK_ERROR = 0x14;
inline constexpr UCHAR SCSI_ADSENSE_SEEK_ERROR = 0x15;
inline constexpr UCHAR SCSI_ADSENSE_REC_DATA_NOECC = 0x17;
inline constexpr UCHAR SCSI_ADSENSE_REC_DATA_ECC = 0x18;
inline constexpr UCHAR SCSI_ADSENSE_ILLEGAL_COMMAND = 0x20;
inline constexpr UCHAR SCSI_ADSENSE_ILLEGAL_BLOCK = 0x21;
inline constexpr UCHAR SCSI_ADSENSE_INVALID_CDB = 0x24;
inline constexpr UCHAR SCSI_ADSENSE_INVALID_LUN = 0x25;
inline constexpr UCHAR SCSI_ADSENSE_WRITE_PROTECT = 0x27;
inline constexpr UCHAR SCSI_ADSENSE_MEDIUM_CHANGED = 0x28;
inline constexpr UCHAR SCSI_ADSENSE_BUS_RESET = 0x29;
inline constexpr UCHAR SCSI_ADSENSE_INVALID_MEDIA = 0x30;
inline constexpr UCHAR SCSI_ADSENSE_NO_MEDIA_IN_DEVICE = 0x3A;
inline constexpr UCHAR SCSI_ADSENSE_POSITION_ERROR = 0x3B;

// Response code of current errors in fixed-format sense data.
inline constexpr UCHAR SCSI_SENSE_ERRORCODE_FIXED_CURRENT = 0x70;

// Fixed-format sense data (18 bytes).
typedef struct _SENSE_DATA {
  // Mask with 0x7F before comparing: 0xF0 is SCSI_SENSE_ERRORCODE_FIXED_CURRENT with the valid bit
  // set, which says that Information holds a defined value.
  UCHAR ErrorCode;  // response code in bits 0-6, valid bit 7
  UCHAR SegmentNumber;
  // Mask with 0x0F to get the key: 0x25 is SCSI_SENSE_ILLEGAL_REQUEST with ILI set.
  UCHAR SenseKey;  // key in bits 0-3; ILI bit 5, EOM bit 6, filemark bit 7
  // Most significant byte first, so 00 00 12 34 is 0x1234; a little-endian processor must assemble
  // it byte by byte.
  UCHAR Information[4];
  // Counts the bytes that follow this one, so the full 18-byte record has 18 - 8 = 10 here.
  UCHAR AdditionalSenseLength;
  UCHAR CommandSpecificInformation[4];
  UCHAR AdditionalSenseCode;
  UCHAR AdditionalSenseCodeQualifier;
  UCHAR FieldReplaceableUnitCode;
  // Meaningful only when bit 7 of the first byte is set.
  UCHAR SenseKeySpecific[3];
} SENSE_DATA, *PSENSE_DATA;

// Every member is made of UCHAR, so no padding arises and the fields keep their wire offsets, such
// as AdditionalSenseCode at byte 12.
static_assert(sizeof(SENSE_DATA) == 18);

#endif  // PELLIX_PLATFORM_SCSI_CODES_H_
