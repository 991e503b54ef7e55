// AtapiStartRequest and AtapiPolledCommand of every build against the simulated CD-ROM and tape:
// the packets the drive takes after each translation, the byte count limit, the sense data of
// the requests the path refuses itself, MODE SELECT answered without a command, the tape
// positioning gate, a drive stuck asserting DRQ, a drive that never asks for its packet; and the
// polled command's data block (odd counts, blocks larger than the scratch buffer) and its
// refusal by an ATA disk at device 0. The device fields are set by hand, as discovery leaves
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/atapi_tape.h"
#include "tests/core/driver_machine.h"
#include "tests/support/port_faults.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using Bytes = std::vector<uint8_t>;
// What Start returns for a request the path turns down itself. The drive's own errors end as plain
// SRB_STATUS_ERROR, without the autosense bit, so the two kinds stay distinguishable.
constexpr UCHAR kSensed = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;

// An SRB together with the buffers it points to. The SRB holds raw pointers into data and sense,
// so the object has to outlive the request, and neither vector may be resized while the request is
// in use. Sense starts as 0xC0 in each byte so that a test can tell which bits the driver wrote
// and which it left.
struct PacketRequest {
  PacketRequest(Bytes cdb, ULONG length, ULONG flags, UCHAR target = 0)
      : data(length), sense(18, 0xC0) {
    srb.Length = sizeof srb;
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.TargetId = target;
    std::copy(cdb.begin(), cdb.end(), srb.Cdb);
    srb.CdbLength = static_cast<UCHAR>(cdb.size());
    srb.DataTransferLength = length;
    // An empty vector's data() may or may not be null, so a request without data gets an explicit
    // null pointer.
    srb.DataBuffer = length != 0 ? data.data() : nullptr;
    srb.SrbFlags = flags;
    srb.SenseInfoBuffer = sense.data();
    srb.SenseInfoBufferLength = 18;
    srb.TimeOutValue = 10;
  }
  SCSI_REQUEST_BLOCK srb{};
  Bytes data;
  Bytes sense;
};

// Offers two ways into the driver. Start calls AtapiStartRequest alone and leaves a pending
// request unfinished, which lets a test look at the adapter's fields and the packet just sent. Run
// goes through the port driver to completion, for tests that need the data phase or the final
// status.
class AtapiPath : public ::testing::Test {
 protected:
  using M = DriverMachine;

  // Binds a to the extension of the started driver. m is declared before a, so it is already
  // constructed when Start runs here.
  AtapiPath() : a(m.Start()) {}

  void TearDown() override { test_support::ExpectNoPortFaults(m.port); }

  // A packet device at `position` as discovery leaves it.
  template <class Device>
  Device* Add(int position, std::unique_ptr<Device> owned) {
    // The plain pointer is taken before ownership moves to the channel. It stays usable for as
    // long as the channel keeps the device attached.
    Device* device = owned.get();
    m.machine.channel().attach(position, std::move(owned));
    m.Settle();
    uint16_t words[256];
    device->identifyPacket(words);
    // The driver's array sets the number of words copied, not the 256 words that the device
    // supplies.
    for (size_t i = 0; i < std::size(a.DeviceIdentify[position]); ++i) {
      a.DeviceIdentify[position][i] = words[i];
    }
    a.DevicePresent[position] = 1;
    a.DeviceIsAtapi[position] = 1;
    // Bits 6-5 of identify word 0 tell how the drive asks for its packet, and the value 01 means
    // by interrupt. For example, 0x85A0 & 0x0060 = 0x0020 gives 1, while 0x85C0 gives 0x0040 and
    // so 0.
    a.PacketDrqInterrupt[position] = (words[0] & 0x0060) == 0x0020 ? 1 : 0;
    // Bits 12-8 of the same word are the device type, where 1 is sequential access. A CD-ROM's
    // 0x85C0 gives 0x85 & 0x1F = 5, so the flag is 0.
    a.DeviceIsTape[position] = ((words[0] >> 8) & 0x1F) == 0x01 ? 1 : 0;
    a.BlockSize[position] = 2048;
#if PELLIX_BUS_CARDBUS
    a.InterruptState = 0;
    a.TransferMethod[position] = 0;
    a.TimingValue[position] = 0x33;
    a.ControlImage = 0xB8;
    m.machine.io().write8(kCardBusRegisters + 0x01, 0x05);
#endif
    // Drops the accesses made during setup, so that the tests count and compare those of the
    // driver alone.
    m.machine.trace().clear();
    return device;
  }
  sim::AtapiCdrom* AddCdrom(int position = 0, sim::AtapiConfig config = {}) {
    return Add(position, std::make_unique<sim::AtapiCdrom>(
                             config, std::make_unique<sim::MemoryStore>(1 << 20)));
  }

  // AtapiStartRequest directly, as HwStartIo calls it.
  UCHAR Start(PacketRequest& r) {
    // The driver is entered directly here and not by the port driver, so the scope is opened by
    // hand and lasts until Start returns.
    sim::PortDriver::Scope active(m.port);
    a.CurrentSrb = &r.srb;
#if PELLIX_BUS_CARDBUS
    lun.TransferMethod = 0;
    a.CurrentLun = &lun;
#endif
    const UCHAR status = AtapiStartRequest(a, &r.srb);
    // A pending request stays current: a.CurrentSrb keeps pointing into the caller's object until
    // the caller clears it or a later Start replaces it.
    if (status != SRB_STATUS_PENDING) {
      a.CurrentSrb = nullptr;  // as HwStartIo's completion leaves it
    }
    return status;
  }

  // The request through the port driver and the real HwStartIo, to its completion.
  UCHAR Run(PacketRequest& r) {
    m.port.submit(&r.srb);
    EXPECT_TRUE(m.port.runUntilComplete(&r.srb, 30'000'000));
    return r.srb.SrbStatus;
  }

  // Gives an empty vector when the drive has taken no packet, so that comparing it with an
  // expected packet fails cleanly instead of calling back() on an empty list.
  Bytes LastPacket(const sim::AtapiDevice* d) const {
    return d->packetsReceived().empty() ? Bytes{} : d->packetsReceived().back();
  }
  // A software reset ends whatever the drive was doing; the next case starts afresh.
  void ResetDrive() {
    // Bit 2 of the Device Control register is the software reset. 0x0C sets it, and 0x08 releases
    // it 100 microseconds later, with the interrupt disable bit (0x02) clear in both writes.
    m.machine.io().write8(M::DevicePort(), 0x0C);
    m.machine.clock().advance(100);
    m.machine.io().write8(M::DevicePort(), 0x08);
    m.Settle();
    // The two reset writes must not show up in what the next case finds in the trace.
    m.machine.trace().clear();
  }
  // Values written to one task file register, in order. For a packet command, offsets 4 and 5 are
  // the low and high byte count and offset 7 is the command.
  std::vector<uint32_t> WritesTo(uint32_t offset) {
    return m.machine.trace().writesTo(M::CommandBlock() + offset);
  }

  DriverMachine m;
  AdapterExtension& a;
#if PELLIX_BUS_CARDBUS
  LunExtension lun{};
#endif
};

// Pads the leading bytes with zeros to the 12 bytes of a packet, so a case needs to spell out just
// the part that matters.
Bytes Packet(Bytes leading) {
  leading.resize(12, 0);
  return leading;
}

// A CDB as the class driver sends it and the packet expected at the drive. The two packets differ
// where the NT builds turn a 6-byte command into its 10-byte form and the 9x builds pass it on.
struct PacketCase {
  const char* what;
  Bytes cdb;
  ULONG length;
  ULONG blockSize;  // the target's BlockSize
  Bytes ntPacket;   // what the drive takes in the Windows NT builds
  Bytes w9xPacket;  // and in the Windows 9x builds
};

// In READ(6), LBA 0x012345 (74565) sits in bytes 1-3 and the count 4 in byte 4; the 10-byte form
// carries them in bytes 2-5 and 7-8. For 0xD4, the count 2 moves from bytes 7-9 to bytes 6-8 of
// the 0xBE packet. For 0xD9, the end address 00 02 10 moves down by one byte in the same way.
PELLIX_BUILD_TEST_F(AtapiPath, TheDriveTakesThePacketEachTranslationGives) {
  const PacketCase cases[] = {
      {"READ(6) at LBA 74565",
       {0x08, 0x01, 0x23, 0x45, 0x04, 0x00},
       4 * 2048,
       2048,
       Packet({0x28, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x04}),
       Packet({0x08, 0x01, 0x23, 0x45, 0x04})},
      {"SEEK(6)",
       {0x0B, 0x01, 0x23, 0x45, 0x00, 0x00},
       0,
       2048,
       Packet({0x2B, 0x00, 0x00, 0x01, 0x23, 0x45}),
       Packet({0x0B, 0x01, 0x23, 0x45})},
      {"READ(10) after MODE SELECT set 2336",
       {0x28, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x00},
       2 * 2336,
       2336,
       Packet({0xBE, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x58}),
       Packet({0xBE, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x58})},
      {"READ(10) of 2048-byte blocks",
       {0x28, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00},
       2048,
       2048,
       Packet({0x28, 0, 0, 0, 0, 0x07, 0, 0, 0x01}),
       Packet({0x28, 0, 0, 0, 0, 0x07, 0, 0, 0x01})},
      {"MODE SENSE(6) page 0x2A",
       {0x1A, 0x00, 0x2A, 0x00, 0x40, 0x00},
       0x40,
       2048,
       Packet({0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}),
       Packet({0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40})},
      {"old LUN bits cleared",
       {0x00, 0xE0, 0x00, 0x00, 0x00, 0x00},
       0,
       2048,
       Packet({0x00}),
       Packet({0x00})},
      {"16-byte CDB: the first 12 bytes",
       {0xA8, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0x00, 0x7E, 0x7F, 0x70, 0x71},
       2048,
       2048,
       {0xA8, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0x00},
       {0xA8, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0x00}},
      {"vendor 0xD4",
       {0xD4, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02},
       2 * 2352,
       2048,
       Packet({0xBE, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x10}),
       Packet({0xBE, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x10})},
      {"vendor 0xD9",
       {0xD9, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x10},
       0,
       2048,
       Packet({0xB9, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x10, 0x10}),
       Packet({0xB9, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x10, 0x10})},
      {"vendor 0xCD",
       {0xCD, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00},
       0,
       2048,
       Packet({0xBA, 0x00, 0x00, 0x00, 0x10}),
       Packet({0xBA, 0x00, 0x00, 0x00, 0x10})},
  };
  sim::AtapiCdrom* cd = AddCdrom();
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The translation of READ(10) depends on this field: with 2048 the command goes out unchanged,
    // with 2336 it becomes 0xBE.
    a.BlockSize[0] = c.blockSize;
    PacketRequest r(c.cdb, c.length, c.length != 0 ? SRB_FLAGS_DATA_IN : 0);
    EXPECT_EQ(Start(r), SRB_STATUS_PENDING);
    EXPECT_EQ(LastPacket(cd), kHostNt ? c.ntPacket : c.w9xPacket);
    EXPECT_EQ(a.InterruptExpected, 1);
    // The request is left to the interrupt path: the drive is reset for the next case.
    ResetDrive();
    // No completion runs after Start, so the fields that outlast a case are cleared by hand.
    // CurrentSrb would otherwise point at r after it is destroyed, and the MODE SENSE(6) case
    // would leave its translation flag set for the cases after it.
    a.CurrentSrb = nullptr;
    a.InterruptExpected = 0;
    a.ModeSenseTranslated = 0;
  }
}

// Both forms of MODE SENSE are read into the scratch buffer and not into the request's own. The
// flag is set for 0x1A alone, because that caller expects a 6-byte style header while the drive
// answers with the 10-byte one.
PELLIX_BUILD_TEST_F(AtapiPath, ModeSenseRepliesAreReadIntoTheAdaptersScratchBuffer) {
  AddCdrom();
  for (UCHAR opcode : {UCHAR{0x1A}, UCHAR{0x5A}}) {
    PacketRequest r(opcode == 0x1A ? Bytes{0x1A, 0, 0x2A, 0, 0x40, 0}
                                   : Bytes{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x40, 0},
                    0x40, SRB_FLAGS_DATA_IN);
    EXPECT_EQ(Start(r), SRB_STATUS_PENDING);
    EXPECT_EQ(a.DataPointer, a.ScratchBuffer);
    EXPECT_EQ(a.ModeSenseTranslated, opcode == 0x1A ? 1 : 0);
    ResetDrive();
    a.ModeSenseTranslated = 0;
  }
}

// The limit is a 16-bit value, so 65536 is held down to 0xFFFF, while 65534 goes out as 0xFFFE and
// 2048 as 0x0800. Comparing whole vectors also proves that each register is written exactly once
// per command.
PELLIX_BUILD_TEST_F(AtapiPath, TheByteCountLimitFollowsThePacketDataLength) {
  struct Case {
    ULONG length;
    std::vector<uint32_t> low, high;
  };
  const Case cases[] = {{65536, {0xFF}, {0xFF}},
                        {65534, {0xFE}, {0xFF}},
                        {2048, {0x00}, {0x08}},
                        {0, {0x00}, {0x00}}};
  AddCdrom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    m.machine.trace().clear();
    // READ BUFFER: a command the path passes as it is, whatever its length.
    PacketRequest r({0x3C, 0x02, 0, 0, 0, 0, static_cast<uint8_t>(c.length >> 16),
                     static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length), 0},
                    c.length, c.length ? SRB_FLAGS_DATA_IN : 0);
    Start(r);
    EXPECT_EQ(WritesTo(4), c.low);
    EXPECT_EQ(WritesTo(5), c.high);
    ResetDrive();
  }
}

// A request that must end inside AtapiStartRequest, with the sense key and codes expected in its
// buffer. The size of list is also the transfer length of the request.
struct RefusalCase {
  const char* what;
  Bytes cdb;
  Bytes list;  // data-out parameter list, or the data-in length as zeros
  ULONG blockSize;
  bool ntOnly;
  UCHAR status;
  UCHAR key, asc, ascq;
};

// Reads are refused when their length is not a multiple of the block size: 3000 = 2048 + 952, and
// 2000 is less than one block. The MODE SELECT lists carry the block length in the last three
// bytes of the descriptor, here 0x000200 = 512 and 0x000400 = 1024.
PELLIX_BUILD_TEST_F(AtapiPath, RequestsThePathRefusesCarryItsOwnSenseData) {
  const RefusalCase cases[] = {
      {"READ(6) of 3000 bytes",
       {0x08, 0x00, 0x00, 0x10, 0x02, 0x00},
       Bytes(3000),
       2048,
       true,
       kSensed,
       0x03,
       0x30,
       0x02},
      {"READ(10) not whole blocks",
       {0x28, 0, 0, 0, 0, 0, 0, 0, 0x01, 0},
       Bytes(2000),
       2048,
       false,
       kSensed,
       0x03,
       0x30,
       0x02},
      {"MODE SELECT(6) of 512-byte blocks",
       {0x15, 0x10, 0x00, 0x00, 12, 0x00},
       {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00},
       2048,
       false,
       kSensed,
       0x05,
       0x26,
       0x00},
      {"MODE SELECT(10) of 1024-byte blocks",
       {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0},
       {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x04, 0x00},
       2048,
       false,
       kSensed,
       0x05,
       0x26,
       0x00},
      {"MODE SELECT(6) without descriptor or page",
       {0x15, 0x10, 0, 0, 4, 0},
       {0, 0, 0, 0},
       2048,
       false,
       kSensed,
       0x05,
       0x26,
       0x00},
  };
  sim::AtapiCdrom* cd = AddCdrom();
  for (const RefusalCase& c : cases) {
    // The 9x builds hand READ(6) to the drive untranslated, so this refusal is expected of the NT
    // builds alone.
    if (c.ntOnly && !kHostNt) {
      continue;
    }
    SCOPED_TRACE(c.what);
    a.BlockSize[0] = c.blockSize;
    // The two MODE SELECT opcodes send their list to the device; the remaining cases are reads,
    // for which the list is just zeros of the right length.
    const bool out = c.cdb[0] == 0x15 || c.cdb[0] == 0x55;
    PacketRequest r(c.cdb, static_cast<ULONG>(c.list.size()),
                    out ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN);
    std::copy(c.list.begin(), c.list.end(), r.data.begin());
    // One drive serves the whole loop, so the packet count is compared with its value before this
    // case.
    const size_t before = cd->packetsReceived().size();
    EXPECT_EQ(Start(r), c.status);
    EXPECT_EQ(r.srb.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(r.sense[0], 0xC0 | 0x70);  // the high bits of the old byte kept
    EXPECT_EQ(r.sense[2], 0xC0 | c.key);
    // The additional sense length: 10 bytes follow byte 7, which makes the 18 bytes of the buffer.
    EXPECT_EQ(r.sense[7], 0x0A);
    EXPECT_EQ(r.sense[12], c.asc);
    EXPECT_EQ(r.sense[13], c.ascq);
    // Byte 14 still holds the fill value, so the driver did not write past the two sense codes.
    EXPECT_EQ(r.sense[14], 0xC0);
    EXPECT_EQ(cd->packetsReceived().size(), before);  // nothing went to the drive
    // A refused MODE SELECT must leave the old block length in force, since later reads are
    // translated by it.
    EXPECT_EQ(a.BlockSize[0], c.blockSize);
  }
}

PELLIX_BUILD_TEST_F(AtapiPath, ASenseBufferTooShortIsNotWritten) {
  AddCdrom();
  PacketRequest r({0x28, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, 2000, SRB_FLAGS_DATA_IN);
  // Eight bytes end before the sense codes at bytes 12 and 13. The vector itself keeps its 18
  // bytes, so a write beyond the stated length would show in the comparison below.
  r.srb.SenseInfoBufferLength = 8;
  EXPECT_EQ(Start(r), kSensed);
  EXPECT_EQ(r.srb.ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r.sense, Bytes(18, 0xC0));
}

PELLIX_BUILD_TEST_F(AtapiPath, ModeSelectOfTheBlockLengthAloneIsAnsweredWithoutACommand) {
  sim::AtapiCdrom* cd = AddCdrom();
  PacketRequest r({0x15, 0x10, 0, 0, 12, 0}, 12, SRB_FLAGS_DATA_OUT);
  // A 4-byte header and an 8-byte descriptor with no page after it. The block length is in bytes
  // 9-11: 0x000920 = 2336.
  const Bytes list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x20};  // 2336-byte blocks
  std::copy(list.begin(), list.end(), r.data.begin());
  EXPECT_EQ(Start(r), SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.srb.ScsiStatus, SCSISTAT_GOOD);
  EXPECT_EQ(a.BlockSize[0], 2336u);
  EXPECT_TRUE(cd->packetsReceived().empty());
  // READ(10) then becomes READ CD, which the drive answers with the 2336-byte sectors.
  PacketRequest read({0x28, 0, 0, 0, 0, 0x02, 0, 0, 0x01, 0}, 2336, SRB_FLAGS_DATA_IN);
  // A length of 2336 is one whole block only because the MODE SELECT above changed a.BlockSize;
  // with 2048 the request would be refused.
  EXPECT_EQ(Run(read), SRB_STATUS_SUCCESS);
  EXPECT_EQ(LastPacket(cd)[0], 0xBE);
  EXPECT_EQ(LastPacket(cd)[9], 0x58);
}

PELLIX_BUILD_TEST_F(AtapiPath, ModeSelectWithPagesGoesOutAsModeSelect10) {
  sim::AtapiCdrom* cd = AddCdrom();
  // Without this flag the list would go out with 16 bytes; with it, the page is extended by 4.
  a.PdQuirk[0] = 1;
  // Header, descriptor for 2048-byte blocks, read error recovery page of length 6.
  const Bytes list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x01, 0x06, 0x20, 0x03, 0, 0, 0, 0};
  PacketRequest r({0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0},
                  static_cast<ULONG>(list.size()), SRB_FLAGS_DATA_OUT);
  std::copy(list.begin(), list.end(), r.data.begin());
  EXPECT_EQ(Start(r), SRB_STATUS_PENDING);
  // L10 = 20 + 4 - 8 = 16, lengthened by 4 for the drive that takes the long page only.
  EXPECT_EQ(LastPacket(cd), Packet({0x55, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 20}));
  EXPECT_EQ(a.PacketDataLength, 20u);
  EXPECT_EQ(a.ModeSelectTranslated, 1);
  // The 4-byte header has become 8 bytes and the descriptor is gone, so the page starts at byte 8.
  // Its length byte grows from 6 to 0x0A to cover the 4 bytes added at the end, FF 00 00 00.
  EXPECT_EQ(Bytes(a.ScratchBuffer, a.ScratchBuffer + 20),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0x20, 0x03, 0, 0, 0, 0, 0xFF, 0, 0, 0}));
}

PELLIX_BUILD_TEST_F(AtapiPath, ATapeStillPositioningIsAnsweredBusyUntilDscReturns) {
  sim::AtapiTapeConfig config;
  config.positioning = 200'000;
  sim::AtapiTape* tape = Add(0, std::make_unique<sim::AtapiTape>(config));
  sim::AtapiTape::Object data;
  data.data.assign(512, 0x5A);
  sim::AtapiTape::Object filemark;
  filemark.filemark = true;
  tape->setObjects({data, filemark, data});
  PacketRequest space({0x11, 0x01, 0, 0, 1, 0}, 0, 0);  // SPACE one filemark
  // Run and not Start, because the command has to complete. It succeeds while the tape is still
  // moving, and the pending flag makes the next request check the tape first.
  EXPECT_EQ(Run(space), SRB_STATUS_SUCCESS);
  EXPECT_EQ(a.TapeMotionPending, 1);
  ASSERT_TRUE(tape->positioning());
  PacketRequest tur({0x00, 0, 0, 0, 0, 0}, 0, 0);
  const sim::Micros before = m.machine.clock().now();
  EXPECT_EQ(Start(tur), SRB_STATUS_BUSY);
  // Start gives the tape at least a millisecond of simulated time before it answers busy.
  EXPECT_GE(m.machine.clock().now() - before, 1000u);
  // Longer than the 200 000 microseconds of positioning set above, so the same request can now be
  // started and the flag is dropped.
  m.machine.clock().advance(300'000);  // the tape stops, DSC is set again
  EXPECT_FALSE(tape->positioning());
  EXPECT_EQ(Start(tur), SRB_STATUS_PENDING);
  EXPECT_EQ(a.TapeMotionPending, 0);
}

// A drive that holds DRQ cannot accept a new command. Start resets it, identifies it again,
// reports the reset to the port driver and ends the request with a bus reset status, with no
// interrupt left expected.
PELLIX_BUILD_TEST_F(AtapiPath, ADriveStuckAssertingDrqIsResetAndIdentifiedAgain) {
  sim::AtapiCdrom* cd = AddCdrom();
  cd->faults().drqStuck = true;
  PacketRequest r({0x00, 0, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(Start(r), SRB_STATUS_BUS_RESET);
  EXPECT_EQ(a.InterruptExpected, 0);
  const std::vector<uint32_t> commands = WritesTo(7);
  EXPECT_NE(std::find(commands.begin(), commands.end(), 0x08u), commands.end());  // DEVICE RESET
  EXPECT_NE(std::find(commands.begin(), commands.end(), 0xA1u), commands.end());  // IDENTIFY PACKET
  const auto& notes = m.port.notifications();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                          [](const sim::Notification& n) { return n.type == ResetDetected; }));
}

PELLIX_BUILD_TEST_F(AtapiPath, ADriveThatNeverAsksForThePacketFailsTheRequest) {
  sim::AtapiCdrom* cd = AddCdrom();
  cd->faults().packetNeverDrq = true;
  PacketRequest r({0x00, 0, 0, 0, 0, 0}, 0, 0);
  // The error comes from Start itself and carries no autosense, since no packet reached the drive
  // and there is no sense to fetch.
  EXPECT_EQ(Start(r), SRB_STATUS_ERROR);
  EXPECT_TRUE(cd->packetsReceived().empty());
}

PELLIX_BUILD_TEST_F(AtapiPath, RequestsToNoPacketDeviceOrAnotherUnitAreRefused) {
  AddCdrom();
  PacketRequest lun1({0x00, 0, 0, 0, 0, 0}, 0, 0);
  lun1.srb.Lun = 1;
  EXPECT_EQ(Start(lun1), SRB_STATUS_SELECTION_TIMEOUT);
  // The last argument is the target: nothing is attached at position 1, so this fails for a
  // missing device, while the request above fails for its LUN.
  PacketRequest none({0x00, 0, 0, 0, 0, 0}, 0, 0, 1);
  EXPECT_EQ(Start(none), SRB_STATUS_SELECTION_TIMEOUT);
}

PELLIX_BUILD_TEST_F(AtapiPath, ErrorsOfTheDriveEndWithTheStatusOfItsSenseKey) {
  sim::AtapiCdrom* cd = AddCdrom();
  // Each entry gives the opcode that fails, the sense key and the sense codes. Key 2 (not ready)
  // must end as an error, key 1 (recovered error) as a success.
  cd->faults().packetSenses = {{0x28, 0x02, 0x3A00}, {0x2B, 0x01, 0x1700}};
  PacketRequest read({0x28, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, 2048, SRB_FLAGS_DATA_IN);
  EXPECT_EQ(Run(read), SRB_STATUS_ERROR);
  EXPECT_EQ(read.srb.ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(read.sense, Bytes(18, 0xC0));  // the drive keeps its sense for REQUEST SENSE
  PacketRequest seek({0x2B, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(Run(seek), SRB_STATUS_SUCCESS);  // recovered error
}

// In the 9x builds the smaller of the record's length and the buffer counts: 2352 against 4704
// gives 2352, and 9408 against 4704 gives 4704. Without a record the length becomes 0. A time-out
// of 15 is raised to 60, one of 30 stays. The NT builds ignore the link and keep 4704 and both
// time-outs.
PELLIX_BUILD_TEST_F(AtapiPath, TheWindows9xRequestLinkGivesReadCdItsLengthAndLongTimeOuts) {
  sim::AtapiCdrom* cd = AddCdrom();
  a.LongTimeoutQuirk[0] = 1;
  struct Case {
    const char* what;
    bool linked;
    ULONG recordLength;
    USHORT second;
    ULONG length;     // DataTransferLength and PacketDataLength after the start
    USHORT timeOuts;  // both time-outs of the record after the start
  };
  const Case cases[] = {
      {"shorter record", true, 2352, 15, kHostW9x ? 2352u : 4704u, kHostW9x ? 60 : 15},
      {"longer record than the buffer", true, 9408, 30, 4704, 30},
      {"no link", false, 0, 0, kHostW9x ? 0u : 4704u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    W9X_REQUEST_RECORD record{};
    record.TransferLength = c.recordLength;
    record.FirstTimeOut = c.second;
    record.SecondTimeOut = c.second;
    // READ CD of 2 sectors, 2 * 2352 = 4704 bytes. The record's length in the first case is
    // therefore one sector.
    PacketRequest r({0xBE, 0x00, 0, 0, 0, 0x04, 0, 0, 0x02, 0xF8, 0, 0}, 4704, SRB_FLAGS_DATA_IN);
    r.srb.W9xRequestLink = c.linked ? &record : nullptr;
    EXPECT_EQ(Start(r), SRB_STATUS_PENDING);
    EXPECT_EQ(r.srb.DataTransferLength, c.length);
    EXPECT_EQ(a.PacketDataLength, c.length);
    if (c.linked) {
      EXPECT_EQ(record.FirstTimeOut, c.timeOuts);
      EXPECT_EQ(record.SecondTimeOut, c.timeOuts);
    }
    EXPECT_EQ(LastPacket(cd)[0], 0xBE);
    ResetDrive();
  }
}

// ---- The polled command -------------------------------------------------------------------------

class PolledPacket : public AtapiPath {
 protected:
  // A polled command has no SRB. It takes its 12 bytes from a.Packet, where they are placed first,
  // and the result is judged by the return value and the scratch buffer.
  BOOLEAN Poll(Bytes cdb, USHORT byteCount) {
    sim::PortDriver::Scope active(m.port);
    cdb.resize(12, 0);
    std::copy(cdb.begin(), cdb.end(), a.Packet);
    return AtapiPolledCommand(a, byteCount);
  }
  // Words read from the Data register in block reads, in order.
  std::vector<uint32_t> DataBlocksRead() {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (e.kind == sim::TraceKind::IoRead && e.block && e.address == M::CommandBlock()) {
        // The entry holds a count of items and their width in bytes. Four 16-bit reads and two
        // 32-bit reads both come to 4 words, so the tests hold whichever width a build uses.
        out.push_back(e.value * e.width / 2);
      }
    }
    return out;
  }
};

PELLIX_BUILD_TEST_F(PolledPacket, ReadCapacityLandsInTheScratchBuffer) {
  AddCdrom();
  EXPECT_EQ(Poll({0x25}, 8), TRUE);
  // 512 blocks of 2048 bytes on the 1 MiB disc.
  EXPECT_EQ(Bytes(a.ScratchBuffer, a.ScratchBuffer + 8), (Bytes{0, 0, 0x01, 0xFF, 0, 0, 0x08, 0}));
  // 0x0A sets the interrupt disable bit for the length of the command and 0x08 clears it again at
  // the end.
  EXPECT_EQ(m.machine.trace().writesTo(M::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
  EXPECT_EQ(WritesTo(4), (std::vector<uint32_t>{8}));
  EXPECT_EQ(WritesTo(5), (std::vector<uint32_t>{0}));
}

PELLIX_BUILD_TEST_F(PolledPacket, AnOddByteCountIsReadAsOneMoreByte) {
  AddCdrom();
  EXPECT_EQ(Poll({0x12, 0, 0, 0, 7, 0}, 7), TRUE);  // INQUIRY of 7 bytes
  // The Data register is read in 16-bit units, so 7 bytes are rounded up to 8, which is 4 words.
  EXPECT_EQ(DataBlocksRead(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(a.ScratchBuffer[0], 0x05);  // CD-ROM
}

PELLIX_BUILD_TEST_F(PolledPacket, ABlockLargerThanTheScratchBufferIsCutAndTheRestDropped) {
  sim::AtapiCdrom* cd = AddCdrom();
  Bytes block(2048);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  cd->image()->write(2 * 2048, block.data(), block.size());
  // The limit of 0xF800 is well above 2048, so it does not split the block; the cut at 512 bytes
  // is the driver's own.
  EXPECT_EQ(Poll({0x28, 0, 0, 0, 0, 0x02, 0, 0, 0x01, 0}, 0xF800), TRUE);
  EXPECT_EQ(Bytes(a.ScratchBuffer, a.ScratchBuffer + 512),
            Bytes(block.begin(), block.begin() + 512));
  // The whole block was taken from the drive, which reached its status phase.
  uint32_t words = 0;
  // The block may be taken in several reads, so they are summed: 2048 bytes are 1024 words. Words
  // left in the drive would keep it in its data phase.
  for (uint32_t n : DataBlocksRead()) {
    words += n;
  }
  EXPECT_EQ(words, 1024u);
}

PELLIX_BUILD_TEST_F(PolledPacket, AnAtaDiskAtDeviceZeroRefusesThePacket) {
  m.AttachDisk(0);
  AddCdrom(1);
  EXPECT_EQ(Poll({0x25}, 8), FALSE);
  // The probe then takes the CD-ROM's default block length.
  sim::PortDriver::Scope active(m.port);
  // The probe cannot ask the CD-ROM for its capacity behind such a disk, so it stores 2048 as a
  // big-endian value, 00 00 08 00.
  ProbeBlockLength(a, 1);
  EXPECT_EQ(Bytes(a.BlockLengthBE[1], a.BlockLengthBE[1] + 4), (Bytes{0, 0, 0x08, 0}));
}

PELLIX_BUILD_TEST_F(PolledPacket, AStatusPhaseThatComesLateIsWaitedFor) {
  sim::AtapiCdrom* cd = AddCdrom();
  // A delay just inside the driver's wait, which lasts at least 500 000 microseconds, so the
  // command still succeeds.
  cd->faults().statusReasonDelay = 400'000;
  const sim::Micros before = m.machine.clock().now();
  EXPECT_EQ(Poll({0x25}, 8), TRUE);
  EXPECT_GE(m.machine.clock().now() - before, 400'000u);
  EXPECT_LT(m.machine.clock().now() - before, 500'000u);
}

PELLIX_BUILD_TEST_F(PolledPacket, AStatusPhaseThatNeverComesEndsTheWaitAfter5001Reads) {
  struct Case {
    const char* what;
    bool error;
    BOOLEAN result;
  };
  const Case cases[] = {{"good status", false, TRUE}, {"error status", true, FALSE}};
  sim::AtapiCdrom* cd = AddCdrom();
  // Far longer than the driver waits, so both cases run into the end of the wait. The result then
  // follows the drive's status: TRUE when it is good, FALSE when it shows an error.
  cd->faults().statusReasonDelay = 60'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error) {
      // Set on the drive that both cases share and not removed afterwards, so the good case has to
      // come first.
      cd->faults().packetSenses = {{0x25, 0x02, 0x3A00}};
    }
    const sim::Micros before = m.machine.clock().now();
    EXPECT_EQ(Poll({0x25}, 8), c.result);
    // One read after the packet, then the first of the status wait and 5000 more.
    EXPECT_EQ(m.machine.trace().readsFrom(M::CommandBlock() + 2).size(), 5002u);
    // 5000 repeated reads over at least 500 000 microseconds come to 100 or more between reads.
    EXPECT_GE(m.machine.clock().now() - before, 500'000u);
    EXPECT_LT(m.machine.clock().now() - before, 1'000'000u);
    ResetDrive();
  }
}

PELLIX_BUILD_TEST_F(PolledPacket, NothingAtDeviceZeroIsFalseAtOnce) {
  EXPECT_EQ(Poll({0x25}, 8), FALSE);
  // An empty position is noticed before the PACKET command is written, so the command register
  // stays untouched.
  EXPECT_TRUE(m.machine.trace().writesTo(M::CommandPort()).empty());
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
