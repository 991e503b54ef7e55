// The port driver's types as the drivers rely on them on any host: status qualifiers, the
// Windows 9x records read at their fixed offsets, and the packed access ranges.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/port_driver.h"
#include "platform/w9x_port.h"

namespace {

TEST(SrbStatus, DropsOnlyTheQualifierBits) {
  EXPECT_EQ(SRB_STATUS(SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID), SRB_STATUS_ERROR);
  EXPECT_EQ(SRB_STATUS(SRB_STATUS_BUSY | SRB_STATUS_QUEUE_FROZEN), SRB_STATUS_BUSY);
  EXPECT_EQ(SRB_STATUS(0xFF), 0x3F);
  EXPECT_EQ(SRB_STATUS(SRB_STATUS_ERROR_RECOVERY), SRB_STATUS_ERROR_RECOVERY);
}

// Bytes as the Windows 9x port driver lays them out, read through the declared records.
TEST(W9xRecords, FieldsStandAtTheirByteOffsets) {
  alignas(4) uint8_t request[128] = {};
  request[12] = 15;
  request[14] = 60;
  request[124] = 0x00;
  request[125] = 0x08;  // 2048
  W9X_REQUEST_RECORD record;
  std::memcpy(&record, request, sizeof record);
  EXPECT_EQ(record.FirstTimeOut, 15);
  EXPECT_EQ(record.SecondTimeOut, 60);
  EXPECT_EQ(record.TransferLength, 2048u);

  alignas(16) uint8_t adapter[W9X_ADAPTER_RECORD_EXTENSION_OFFSET + 16] = {};
  adapter[0x12] = 0x42;
  adapter[0x13] = 0x44;
  adapter[0x18] = 0x78;
  adapter[0x19] = 0x56;
  const W9X_ADAPTER_RECORD* found =
      W9xAdapterRecordOf(adapter + W9X_ADAPTER_RECORD_EXTENSION_OFFSET);
  EXPECT_EQ(static_cast<const void*>(found), static_cast<const void*>(adapter));
  EXPECT_EQ(found->Signature, W9X_ADAPTER_RECORD_SIGNATURE);
  EXPECT_EQ(found->DevNode, 0x5678u);
}

TEST(W9xAccessRanges, EntriesFollowEachOtherEvery13Bytes) {
  uint8_t bytes[3 * 13] = {};
  bytes[13 + 0] = 0x86;  // entry 1: start 0x386, 2 ports, I/O
  bytes[13 + 1] = 0x03;
  bytes[13 + 8] = 2;
  bytes[26 + 2] = 0x0D;  // entry 2: start 0xD0000, 4096 bytes, memory
  bytes[26 + 9] = 0x10;
  bytes[26 + 12] = 1;
  const auto* ranges = reinterpret_cast<const W9X_ACCESS_RANGE*>(bytes);
  // Packed fields are read by value (a reference to one would be misaligned).
  LONGLONG start1 = ranges[1].RangeStart.QuadPart;
  ULONG length1 = ranges[1].RangeLength;
  BOOLEAN memory1 = ranges[1].RangeInMemory;
  LONGLONG start2 = ranges[2].RangeStart.QuadPart;
  ULONG length2 = ranges[2].RangeLength;
  BOOLEAN memory2 = ranges[2].RangeInMemory;
  EXPECT_EQ(start1, 0x386);
  EXPECT_EQ(length1, 2u);
  EXPECT_EQ(memory1, FALSE);
  EXPECT_EQ(start2, 0xD0000);
  EXPECT_EQ(length2, 4096u);
  EXPECT_EQ(memory2, TRUE);
}

}  // namespace
