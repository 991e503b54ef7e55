// AtaStartRequest of every build against an ATA disk on the simulated machine: the prologue's
// device checks, the opcode table, the task-file loads of reads, writes and verifies with LBA
// and cylinder/head/sector addressing, the first-block and polled writes, the write's busy and
// data-request bounds, the CardBus timing byte, and the polling timer of the epilogue. The
// device fields are set by hand, as discovery would leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "tests/core/driver_machine.h"
#include "tests/support/port_faults.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

// ATA commands as the disk sees them.
constexpr uint32_t kReadSectors = 0x20;
// The values are written to the Command register. The MULTIPLE pair moves several sectors per data
// request, as many as SET MULTIPLE MODE has told the disk, whereas 0x20 and 0x30 move one sector
// per request.
constexpr uint32_t kWriteSectors = 0x30;
constexpr uint32_t kReadVerify = 0x40;
constexpr uint32_t kReadMultiple = 0xC4;
constexpr uint32_t kWriteMultiple = 0xC5;
constexpr uint32_t kSetMultiple = 0xC6;

using Request = sim::ScsiRequest;

// A request block as these tests hand it in: SrbFlags as given, no sense buffer, 30 s time-out;
// reads and writes carry the count of the blocks their buffer covers, a partial one too.
Request Make(UCHAR opcode, ULONG length, ULONG flags, UCHAR target = 0) {
  // Opcodes from 0x20 up get a 10-byte block and lower ones a 6-byte block: READ(10), 0x28, gets
  // ten bytes and READ(6), 0x08, gets six.
  std::vector<uint8_t> cdb(opcode >= 0x20 ? 10 : 6, 0);
  cdb[0] = opcode;
  Request r(target, std::move(cdb), length, flags);
  r.setFlags(flags).setTimeOut(30).withoutSense();
  if (opcode == SCSIOP_READ || opcode == SCSIOP_WRITE || opcode == SCSIOP_WRITE_VERIFY) {
    // Rounds up to whole sectors: 512 bytes give 1 block, 513 give 2, and 0 gives 0. Tests that
    // want length and count to disagree must call setBlockCount again afterwards.
    r.setBlockCount(static_cast<uint16_t>((length + 511) / 512));
  }
  return r;
}

Request Read(uint32_t lba, ULONG length, UCHAR target = 0) {
  Request r = Make(SCSIOP_READ, length, SRB_FLAGS_DATA_IN, target);
  r.setBlock(lba);
  return r;
}
Request Write(uint32_t lba, ULONG length, UCHAR target = 0) {
  Request r = Make(SCSIOP_WRITE, length, SRB_FLAGS_DATA_OUT, target);
  r.setBlock(lba);
  // The bytes run 3, 10, 17 and so on, wrapping at 256. Neighbouring bytes differ, so data that
  // lands a byte off is noticed when the medium is compared with the buffer.
  for (size_t i = 0; i < r.data().size(); ++i) {
    r.data()[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return r;
}

// A transfer that the disk path refuses before any command.
struct RefusedCase {
  const char* name;
  UCHAR opcode;  // READ(10), WRITE(10), WRITE AND VERIFY(10) or VERIFY(10)
  uint32_t lba;
  // Length and block count are given separately so that a case can make them disagree.
  ULONG length;     // DataTransferLength
  uint16_t blocks;  // the CDB's block count
};

// One register write of the command block: offset from its base, value.
using RegisterWrite = std::pair<uint32_t, uint32_t>;

// Fixture for the disk path. A test attaches a disk with AddDisk, then either calls
// AtaStartRequest itself through StartDirect, to look at what one start does, or submits through
// m.port, to follow a request to its completion by interrupt. Results are judged by the recorded
// port writes, the adapter's fields, the medium and the simulated clock.
class AtaPath : public ::testing::Test {
 protected:
  using M = DriverMachine;

  AtaPath() : a(m.Start()) {}

  void TearDown() override { test_support::ExpectNoPortFaults(m.port); }

  // A disk at `position` as discovery would leave it: present, identified, not polled.
  sim::AtaDisk* AddDisk(int position, sim::AtaDiskConfig config = {}) {
    // A small medium keeps the model cheap; addresses past its end fail on the disk.
    auto owned =
        std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(1 << 20));
    // The channel takes ownership of the disk below, so a plain pointer is kept for the caller. It
    // is good only as long as the disk stays attached.
    sim::AtaDisk* disk = owned.get();
    m.machine.channel().attach(position, std::move(owned));
    m.Settle();
    uint16_t words[256];
    disk->identify(words);
    // The adapter's copy of the identification is filled to its own length, taking the leading
    // words of the 256. The tests rely on words 3, 6 and 49 of it for geometry and addressing.
    for (size_t i = 0; i < std::size(a.DeviceIdentify[position]); ++i) {
      a.DeviceIdentify[position][i] = words[i];
    }
    a.DevicePresent[position] = 1;
#if PELLIX_BUS_CARDBUS
    a.InterruptState = kInterruptsArrive;
    a.TransferMethod[position] = 0;
    a.TimingValue[position] = 0x33;
    a.ControlImage = 0xB8;
    // The controller passes the disk's interrupts on, as discovery leaves it.
    m.machine.io().write8(kCardBusRegisters + 0x01, 0x05);
#endif
    // Settling the machine and opening the interrupt path may leave entries in the trace. Clearing
    // it here means a test sees only the accesses that its own requests cause.
    m.machine.trace().clear();
    return disk;
  }

  // Runs the disk path on `r` directly, as HwStartIo would after choosing `method`.
  UCHAR StartDirect(Request& r, [[maybe_unused]] UCHAR method = 0) {
    // The scope object lives until the function returns, so it covers the whole AtaStartRequest
    // call, which here is not reached through m.port.submit.
    sim::PortDriver::Scope active(m.port);
    // AtaStartRequest is entered with the request already current. That is what gives the later
    // checks their meaning: a failed start must have set CurrentSrb back to null, and a pending
    // one must have left it.
    a.CurrentSrb = r.srb();
#if PELLIX_BUS_CARDBUS
    // A direct start takes the transfer method from the logical unit's extension, so it is set
    // there and not in a.TransferMethod. Other builds have no such choice and ignore the argument.
    lun.TransferMethod = method;
    a.CurrentLun = &lun;
#endif
    return AtaStartRequest(a, r.srb());
  }

  // Sets the disk's READ/WRITE MULTIPLE block size as discovery's SET MULTIPLE MODE does.
  void SetDiskMultiple(uint8_t sectors, int position = 0) {
    // The order matters: the device is selected first, since the Sector Count and Command writes
    // that follow are meant for the selected disk. The count must be loaded before the command
    // that uses it.
    m.machine.io().write8(M::DeviceHeadPort(), position == 0 ? 0xA0 : 0xB0);
    m.machine.io().write8(M::CommandBlock() + 2, sectors);
    m.machine.io().write8(M::CommandPort(), kSetMultiple);
    m.machine.clock().advance(1000);
    // Reading Status takes the interrupt that the finished command raised, so that it is not
    // mistaken for the completion of the next request.
    m.machine.io().read8(M::CommandBlock() + 7);
    // Disk and adapter must agree on the block size. If only one of them changed, the driver would
    // move a different number of words per data request than the disk expects.
    a.MultipleSectors[position] = sectors;
    m.machine.trace().clear();
  }

  // Single writes to the command block registers 1 to 7, in order.
  std::vector<RegisterWrite> CommandBlockWrites() {
    std::vector<RegisterWrite> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      // Block transfers are left out, and the strict comparison with the base leaves out the data
      // register at offset 0, so sector data never mixes with the task file.
      if (e.kind == sim::TraceKind::IoWrite && !e.block && e.address > M::CommandBlock() &&
          e.address < M::CommandBlock() + 8) {
        out.emplace_back(e.address - M::CommandBlock(), e.value);
      }
    }
    return out;
  }
  // The writes from the Sector Count load on: the task-file load and the command.
  std::vector<RegisterWrite> LoadAndCommand() {
    std::vector<RegisterWrite> all = CommandBlockWrites();
    for (size_t i = 0; i < all.size(); ++i) {
      // Offset 2 is Sector Count. The Device/Head writes of the prologue come before it and are
      // dropped, while the one that belongs to the address comes after it and is kept. The result
      // is empty if nothing was loaded, which the verify test uses for its counts 0 and 257.
      if (all[i].first == 2) {
        return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
      }
    }
    return {};
  }
  std::vector<uint32_t> WritesTo(uint32_t port) {
    return m.machine.trace().writesTo(port);
  }

  // Each transfer is refused with SRB_STATUS_INVALID_REQUEST before any command, without
  // selecting device 1 (Device/Head bit 4) for target 0 and without touching the buffer.
  void ExpectRefused(const std::vector<RefusedCase>& cases) {
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(c.name);
      Request r = Make(c.opcode, c.length,
                       c.opcode == SCSIOP_READ     ? SRB_FLAGS_DATA_IN
                       : c.opcode == SCSIOP_VERIFY ? 0
                                                   : SRB_FLAGS_DATA_OUT);
      r.setBlock(c.lba);
      // Replaces the rounded count that Make put in, so that the case decides what the CDB claims.
      r.setBlockCount(c.blocks);
      // A fill byte the disk path has no reason to produce. If the buffer is still full of it
      // afterwards, nothing was copied in.
      r.data().assign(r.data().size(), 0xEE);
      m.machine.trace().clear();
      EXPECT_EQ(StartDirect(r), SRB_STATUS_INVALID_REQUEST);
      EXPECT_TRUE(WritesTo(M::CommandPort()).empty());
      for (uint32_t head : WritesTo(M::DeviceHeadPort())) {
        // Bit 4 of Device/Head selects device 1. An address that spilled into that bit would show
        // up here even though no command was written.
        EXPECT_EQ(head & 0x10, 0u) << "Device/Head " << head;
      }
      EXPECT_EQ(a.InterruptExpected, 0);
      EXPECT_EQ(r.data(), std::vector<uint8_t>(r.data().size(), 0xEE));
      // The request is destroyed at the end of this pass, so the adapter must not go on pointing
      // to its block.
      a.CurrentSrb = nullptr;
    }
  }
  // Block accesses to the data register, as unit counts.
  std::vector<uint32_t> DataBlocksWritten() {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (e.kind == sim::TraceKind::IoWrite && e.block && e.address == M::CommandBlock()) {
        // The recorded value counts units of the access width. 128 units of 4 bytes and 256 units
        // of 2 bytes both come out as 256 words, so tests need not care which width the build
        // uses.
        out.push_back(e.value * e.width / 2);  // in words
      }
    }
    return out;
  }
  std::vector<uint8_t> DiskSectors(sim::AtaDisk* disk, uint64_t lba, size_t count) {
    std::vector<uint8_t> out(count * 512);
    // Reads the medium behind the disk by byte offset, without a command, so that neither the
    // trace nor the adapter is disturbed.
    EXPECT_TRUE(disk->store().read(lba * 512, out.data(), out.size()));
    return out;
  }
  sim::Micros Now() {
    return m.machine.clock().now();
  }

  // The machine has to be declared before the reference: members are initialised in declaration
  // order, and the constructor obtains the adapter extension from m.Start().
  M m;
  AdapterExtension& a;
  // StartDirect points a.CurrentLun at this on CardBus. As a member it outlives the call, so the
  // pointer stays good for the rest of the test.
  LunExtension lun{};
};

// ---- Addressing ---------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  bool lba;
  UCHAR target;
  uint32_t block;
  ULONG length;
  // Sectors per data request for the MULTIPLE commands. 0 makes the disk path fall back to the
  // commands that move single sectors.
  uint8_t multiple;
  bool write;
  std::vector<RegisterWrite> expected;  // Sector Count, address registers, Command
};

// With LBA the block number is split into bytes: 1193046 is 0x123456, so the registers get 0x56,
// 0x34 and 0x12, and Device/Head comes last with bits 24 to 27 in its low nibble. With CHS,
// Device/Head follows Sector Count directly and carries the head. The base value is 0xE0 for LBA
// and 0xA0 for CHS, plus 0x10 for device 1.
PELLIX_BUILD_TEST_F(AtaPath, ReadsAndWritesLoadTheTaskFileForLbaAndChs) {
  const std::vector<LoadCase> cases = {
      {"lba read, device 1",
       true,
       1,
       1193046,
       8 * 512,
       0,
       false,
       {{2, 8}, {3, 0x56}, {4, 0x34}, {5, 0x12}, {6, 0xF0}, {7, kReadSectors}}},
      {"lba read multiple, device 1",
       true,
       1,
       1193046,
       8 * 512,
       8,
       false,
       {{2, 8}, {3, 0x56}, {4, 0x34}, {5, 0x12}, {6, 0xF0}, {7, kReadMultiple}}},
      {"lba read, device 0, top nibble",
       true,
       0,
       0x0ABCDEF1,
       512,
       0,
       false,
       {{2, 1}, {3, 0xF1}, {4, 0xDE}, {5, 0xBC}, {6, 0xEA}, {7, kReadSectors}}},
      // 1193046 = 1183 cylinders of 16 x 63, then head 9 and sector 15 (+1).
      {"chs read, device 1",
       false,
       1,
       1193046,
       8 * 512,
       0,
       false,
       {{2, 8}, {6, 0xB9}, {3, 16}, {4, 0x9F}, {5, 0x04}, {7, kReadSectors}}},
      {"chs read multiple, device 0",
       false,
       0,
       1193046,
       8 * 512,
       8,
       false,
       {{2, 8}, {6, 0xA9}, {3, 16}, {4, 0x9F}, {5, 0x04}, {7, kReadMultiple}}},
      {"lba write of 64 KiB",
       true,
       0,
       100,
       65536,
       0,
       true,
       {{2, 128}, {3, 100}, {4, 0}, {5, 0}, {6, 0xE0}, {7, kWriteSectors}}},
      {"chs write multiple",
       false,
       0,
       63 * 16 + 63 + 5,
       4 * 512,
       4,
       true,
       {{2, 4}, {6, 0xA1}, {3, 6}, {4, 1}, {5, 0}, {7, kWriteMultiple}}},
  };
  sim::AtaDiskConfig config;
  // The CHS reads lie in cylinder 1183, which the 1024 cylinders of the geometry test further down
  // would not hold. Requests past the geometry are refused before the registers are loaded.
  config.cylinders = 16383;
  AddDisk(0, config);
  AddDisk(1, config);
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept identification decides the addressing, as discovery left it.
    USHORT& capabilities = a.DeviceIdentify[c.target][49];
    // Bit 9 of identification word 49 says that the disk supports LBA. Changing it in the
    // adapter's copy alone switches the driver's addressing without attaching another disk.
    capabilities = static_cast<USHORT>(c.lba ? capabilities | 0x0200 : capabilities & ~0x0200);
    if (c.multiple != 0) {
      SetDiskMultiple(c.multiple, c.target);
    } else {
      a.MultipleSectors[c.target] = 0;
    }
    m.machine.trace().clear();
    Request r = c.write ? Write(c.block, c.length, c.target) : Read(c.block, c.length, c.target);
    // Block 1193046 lies far past the 2048 blocks of the 1 MiB medium, but the reads only need to
    // get as far as the command. The write cases stay inside the medium, because a write waits for
    // the disk's data request and sends its first block within this call.
    StartDirect(r);
    std::vector<RegisterWrite> load = LoadAndCommand();
    ASSERT_GE(load.size(), c.expected.size());
    // Only the leading writes are compared, up to and including the command. Register writes after
    // the command would not fail the test.
    EXPECT_EQ(std::vector<RegisterWrite>(load.begin(), load.begin() + c.expected.size()),
              c.expected);
    EXPECT_EQ(a.InterruptExpected, 1);
    // Let the disk finish or fail the command before the next case.
    m.machine.clock().advance(100000);
    a.CurrentSrb = nullptr;
  }
}

// A read moves no data during the start, so the pointer must still be at the beginning of the
// buffer and the whole length must be outstanding. It is counted in 16-bit words: 4096 bytes give
// 8 sectors and 2048 words.
PELLIX_BUILD_TEST_F(AtaPath, TheRequestSetsTheDataPositionAndSectorCount) {
  AddDisk(0);
  struct Case {
    ULONG length;
    uint32_t sectorCount;
  };
  for (Case c : {Case{512, 1}, Case{4096, 8}, Case{65536, 128}}) {
    Request r = Read(0, c.length);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_PENDING) << c.length;
    EXPECT_EQ(WritesTo(DriverMachine::CommandBlock() + 2), std::vector<uint32_t>{c.sectorCount});
    EXPECT_EQ(a.DataPointer, r.data().data());
    EXPECT_EQ(a.WordsLeft, c.length / 2);
    m.machine.clock().advance(100000);
  }
}

// The address registers hold 28 bits: three bytes and the low nibble of Device/Head. Bit 28 would
// fall on the device select bit, so a write at 0x10000000 for device 0 would become a write to
// block 0 of device 1. The case at 0x0FFFFFFF starts in range, but its second block does not.
PELLIX_BUILD_TEST_F(AtaPath, AnLbaBeyondTwentyEightBitsIsRefusedAndNeverReachesTheOtherDisk) {
  AddDisk(0);
  sim::AtaDisk* other = AddDisk(1);
  const std::vector<uint8_t> otherBlock0 = DiskSectors(other, 0, 1);
  ExpectRefused({
      {"write at 2^28", SCSIOP_WRITE, 0x10000000, 512, 1},
      {"read at 2^28", SCSIOP_READ, 0x10000000, 512, 1},
      {"write at the top of the 32-bit range", SCSIOP_WRITE, 0xFFFFFFFF, 512, 1},
      {"write that runs past 2^28", SCSIOP_WRITE, 0x0FFFFFFF, 1024, 2},
      {"verify at 2^28 + 1", SCSIOP_VERIFY, 0x10000001, 0, 1},
  });
  // Block 0 of device 1 is where an address of 2^28 would land if the excess bit reached
  // Device/Head.
  EXPECT_EQ(DiskSectors(other, 0, 1), otherBlock0);
  // Target 0 is still the disk that answers.
  Request after = Read(0, 512);
  EXPECT_EQ(StartDirect(after), SRB_STATUS_PENDING);
}

PELLIX_BUILD_TEST_F(AtaPath, AChsAddressPastTheLogicalGeometryIsRefusedAndNeverWraps) {
  sim::AtaDiskConfig config;
  // Without LBA the geometry sets the limit, 1024 x 16 x 63 = 1032192 blocks.
  config.lba = false;  // 1024 x 16 x 63
  sim::AtaDisk* disk = AddDisk(0, config);
  const std::vector<uint8_t> block0 = DiskSectors(disk, 0, 1);
  // First block past the geometry. The case at end - 1 with two blocks starts on the last valid
  // one and runs over. Block 65536 x 16 x 63 has cylinder 65536, which the two 8-bit cylinder
  // registers would cut to 0, turning it into block 0; that is why block 0 is compared below.
  const uint32_t end = 1024u * 16 * 63;
  ExpectRefused({
      {"write just past the end", SCSIOP_WRITE, end, 512, 1},
      {"write across the end", SCSIOP_WRITE, end - 1, 1024, 2},
      {"write whose cylinder is 65536", SCSIOP_WRITE, 65536u * 16 * 63, 512, 1},
      {"read whose cylinder is 65536", SCSIOP_READ, 65536u * 16 * 63, 512, 1},
      {"verify past the end", SCSIOP_VERIFY, end + 100, 0, 8},
  });
  EXPECT_EQ(DiskSectors(disk, 0, 1), block0);
  // The last block of the geometry is still reached.
  Request last = Write(end - 1, 512);
  EXPECT_EQ(StartDirect(last), SRB_STATUS_PENDING);
}

// ---- Prologue -----------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(AtaPath, AnEmptyChannelIsNoDevice) {
  m.Settle();
  a.DevicePresent[0] = 1;  // as if the disk had been pulled since discovery
  Request r = Read(0, 512);
  EXPECT_EQ(StartDirect(r), SRB_STATUS_NO_DEVICE);
  EXPECT_TRUE(WritesTo(DriverMachine::CommandPort()).empty());
}

// Before the target is selected only a floating bus means no device: device 0 selected on a
// channel whose device 1 is alone reads 00h, and the request goes on to the disk. Once the
// target is selected, 00h or 0xFF is no device.
struct PrologueCase {
  const char* name;
  sim::EmptyPosition wiring;
  bool diskAtOne;  // otherwise nothing on the channel (pulled since discovery)
  UCHAR status;
  // Values expected in the Command register, in order. An empty list means that the request ended
  // before a command.
  std::vector<uint32_t> commands;
};

PELLIX_BUILD_TEST_F(AtaPath, ThePrologueJudgesTheTargetOnceSelected) {
  const PrologueCase cases[] = {
      {"disk at 1 alone, floating",
       sim::EmptyPosition::Floating,
       true,
       SRB_STATUS_PENDING,
       {kReadSectors}},
      {"disk at 1 alone, pulled down",
       sim::EmptyPosition::PulledDown,
       true,
       SRB_STATUS_PENDING,
       {kReadSectors}},
      {"empty channel, floating", sim::EmptyPosition::Floating, false, SRB_STATUS_NO_DEVICE, {}},
      {"empty channel, pulled down",
       sim::EmptyPosition::PulledDown,
       false,
       SRB_STATUS_NO_DEVICE,
       {}},
  };
  for (const PrologueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Attaching nothing removes the disk of the case before, so each pass starts with position 1
    // empty and then gets its own wiring.
    m.machine.channel().attach(1, nullptr);
    m.machine.channel().setEmptyPosition(c.wiring);
    if (c.diskAtOne) {
      AddDisk(1);
    } else {
      // The adapter still believes in the disk. The status therefore has to come from what the bus
      // reads, not from this field.
      a.DevicePresent[1] = 1;
    }
    // Leaves device 0 selected, so the prologue first sees the empty position and only later the
    // target. It is written before the trace is cleared and does not count as a write of the
    // driver.
    m.machine.io().write8(DriverMachine::DeviceHeadPort(), 0xA0);  // as discovery leaves it
    m.machine.trace().clear();
    a.InterruptExpected = 0;
    Request r = Read(0, 512, 1);
    EXPECT_EQ(StartDirect(r), c.status);
    EXPECT_EQ(WritesTo(DriverMachine::CommandPort()), c.commands);
    a.CurrentSrb = nullptr;
  }
}

PELLIX_BUILD_TEST_F(AtaPath, ThePrologueSelectsTheTargetAfterTheDeviceHeadCheck) {
  AddDisk(0);
  AddDisk(1);
  // TEST UNIT READY on a fixed disk needs no command, so the Device/Head writes recorded here are
  // those of the prologue alone.
  Request r = Make(SCSIOP_TEST_UNIT_READY, 0, 0, 1);
  EXPECT_EQ(StartDirect(r), SRB_STATUS_SUCCESS);
  // Read back OR 0xA0, then the select value of device 1.
  std::vector<uint32_t> heads = WritesTo(DriverMachine::DeviceHeadPort());
  ASSERT_EQ(heads.size(), 2u);
  // The other bits of the first write depend on what was read back, so only the two bits that are
  // ORed in are checked. The second write is a fixed value and is compared whole.
  EXPECT_EQ(heads[0] & 0xA0, 0xA0u);
  EXPECT_EQ(heads[1], 0xB0u);
}

// ---- Opcode table -------------------------------------------------------------------------------

struct OpcodeCase {
  const char* name;
  UCHAR opcode;
  // CDB byte 4. For START STOP UNIT bit 0 is Start and bit 1 is LoEj; for the medium removal
  // opcode bit 0 asks for the lock.
  UCHAR byte4;
  bool removable;
  UCHAR status;
  std::vector<uint32_t> commands;  // written to Command
};

// On the fixed disk the media opcodes succeed without a command, because there is nothing to do.
// On the removable one they become a disk command and stay pending, except a start, which succeeds
// at once. Opcodes the disk path does not carry out end as bad function on either kind of disk.
PELLIX_BUILD_TEST_F(AtaPath, OpcodeTable) {
  const std::vector<OpcodeCase> cases = {
      {"test unit ready, fixed", SCSIOP_TEST_UNIT_READY, 0, false, SRB_STATUS_SUCCESS, {}},
      {"test unit ready, removable", SCSIOP_TEST_UNIT_READY, 0, true, SRB_STATUS_PENDING, {0xDA}},
      {"format unit, fixed", SCSIOP_FORMAT_UNIT, 0, false, SRB_STATUS_SUCCESS, {}},
      {"format unit, removable", SCSIOP_FORMAT_UNIT, 0, true, SRB_STATUS_PENDING, {0xC2}},
      {"start, removable", SCSIOP_START_STOP_UNIT, 0x01, true, SRB_STATUS_SUCCESS, {}},
      {"stop, fixed", SCSIOP_START_STOP_UNIT, 0x00, false, SRB_STATUS_SUCCESS, {}},
      {"stop, removable", SCSIOP_START_STOP_UNIT, 0x00, true, SRB_STATUS_PENDING, {0xED}},
      {"stop with LoEj clear", SCSIOP_START_STOP_UNIT, 0x02, true, SRB_STATUS_PENDING, {0xED}},
      {"prevent, removable", SCSIOP_MEDIUM_REMOVAL, 0x01, true, SRB_STATUS_PENDING, {0xDE}},
      {"allow, removable", SCSIOP_MEDIUM_REMOVAL, 0x00, true, SRB_STATUS_PENDING, {0xDF}},
      {"prevent, fixed", SCSIOP_MEDIUM_REMOVAL, 0x01, false, SRB_STATUS_SUCCESS, {}},
      {"read(6)", SCSIOP_READ6, 0, false, SRB_STATUS_BAD_FUNCTION, {}},
      {"write(6)", SCSIOP_WRITE6, 0, false, SRB_STATUS_BAD_FUNCTION, {}},
      {"synchronize cache", SCSIOP_SYNCHRONIZE_CACHE, 0, false, SRB_STATUS_BAD_FUNCTION, {}},
      {"request sense", SCSIOP_REQUEST_SENSE, 0, true, SRB_STATUS_BAD_FUNCTION, {}},
      {"mode sense(10)", SCSIOP_MODE_SENSE10, 0, false, SRB_STATUS_BAD_FUNCTION, {}},
      {"mode select", SCSIOP_MODE_SELECT, 0, false, SRB_STATUS_BAD_FUNCTION, {}},
  };
  sim::AtaDiskConfig fixed;
  sim::AtaDiskConfig removable;
  removable.removable = true;
  AddDisk(0, fixed);
  AddDisk(1, removable);
  for (const OpcodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const UCHAR target = c.removable ? 1 : 0;
    Request r = Make(c.opcode, 0, 0, target);
    r.srb()->Cdb[4] = c.byte4;
    m.machine.trace().clear();
    // Cleared by hand, because a command from the case before sets it and the check below must see
    // only what this request does.
    a.InterruptExpected = 0;
    EXPECT_EQ(StartDirect(r), c.status);
    EXPECT_EQ(WritesTo(DriverMachine::CommandPort()), c.commands);
    EXPECT_EQ(a.InterruptExpected, c.commands.empty() ? 0 : 1);
    if (!c.commands.empty() && c.opcode != SCSIOP_TEST_UNIT_READY) {
      // The removable-media commands select the disk right before the command.
      std::vector<RegisterWrite> writes = CommandBlockWrites();
      ASSERT_GE(writes.size(), 2u);
      // The last entry is the command itself, so the one before it must be the select. 0xB0 is
      // device 1, where the removable disk is attached.
      EXPECT_EQ(writes[writes.size() - 2], (RegisterWrite{6, 0xB0}));
    }
    m.machine.clock().advance(100000);
    m.machine.io().read8(DriverMachine::CommandPort());  // the disk's interrupt
  }
}

PELLIX_BUILD_TEST_F(AtaPath, InquiryOfAnotherLunIsASelectionTimeout) {
  AddDisk(0);
  Request r = Make(SCSIOP_INQUIRY, 36, SRB_FLAGS_DATA_IN);
  // The disk answers as logical unit 0. The fill byte set next shows whether inquiry data was
  // built for a unit that does not exist.
  r.srb()->Lun = 1;
  r.data().assign(r.data().size(), 0xEE);
  EXPECT_EQ(StartDirect(r), SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_EQ(r.data()[0], 0xEE);  // no reply built
}

// ---- Verify -------------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(AtaPath, VerifyTakesItsCountFromTheCdbWithoutWaitsOrTiming) {
  AddDisk(0);
  struct Case {
    uint16_t count;
    UCHAR status;
    std::vector<RegisterWrite> load;
  };
  // Sector Count is 8 bits wide and 0 in it means 256, so a count of 256 is loaded as 0. A count
  // of 0 must therefore finish without a command, since loading it would verify 256 sectors. 257
  // cannot be expressed and is refused.
  const std::vector<Case> cases = {
      {8,
       SRB_STATUS_PENDING,
       {{2, 8}, {3, 0x56}, {4, 0x34}, {5, 0x12}, {6, 0xE0}, {7, kReadVerify}}},
      {256,
       SRB_STATUS_PENDING,
       {{2, 0}, {3, 0x56}, {4, 0x34}, {5, 0x12}, {6, 0xE0}, {7, kReadVerify}}},
      {0, SRB_STATUS_SUCCESS, {}},
      {257, SRB_STATUS_INVALID_REQUEST, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Request r = Make(SCSIOP_VERIFY, 0, 0);
    r.setBlock(0x123456);
    // The block count is stored high byte first: 256 becomes 0x01 in byte 7 and 0x00 in byte 8.
    // The transfer length is 0, so this is the only place the count can come from.
    r.srb()->Cdb[7] = static_cast<UCHAR>(c.count >> 8);
    r.srb()->Cdb[8] = static_cast<UCHAR>(c.count);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), c.status);
    EXPECT_EQ(LoadAndCommand(), c.load);
    if constexpr (kCardBus) {
      // A verify moves no data through the data register, so the timing byte that reads and writes
      // set is left alone.
      EXPECT_TRUE(WritesTo(kCardBusRegisters + 0x1F).empty());
    }
    m.machine.clock().advance(100000);
    m.machine.io().read8(DriverMachine::CommandPort());
  }
}

// ---- Writes
// ---------------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(AtaPath, WithoutPollingOnlyTheFirstBlockIsWritten) {
  sim::AtaDisk* disk = AddDisk(0);
  Request r = Write(40, 4 * 512);
  EXPECT_EQ(StartDirect(r), SRB_STATUS_PENDING);
  // One sector is 256 words. The other three stay in WordsLeft, and the data pointer has moved on
  // by 512 bytes, ready for the interrupt that asks for the next block.
  EXPECT_EQ(DataBlocksWritten(), std::vector<uint32_t>{256});
  EXPECT_EQ(a.WordsLeft, 3u * 256);
  EXPECT_EQ(a.DataPointer, r.data().data() + 512);
  EXPECT_EQ(a.InterruptExpected, 1);
  EXPECT_EQ(a.CurrentSrb, r.srb());
  // No write to the device control register: without polling the disk's interrupts are not masked
  // while the block is sent.
  EXPECT_TRUE(WritesTo(DriverMachine::DevicePort()).empty());
  m.machine.clock().advance(1000);
  std::vector<uint8_t> first = DiskSectors(disk, 40, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), r.data().begin()));
}

// The polled loop sends the whole write within the start call. The block size follows the MULTIPLE
// setting: four sectors go as 4 x 256 words without it, as 2 x 512 with blocks of two and as 1 x
// 1024 with blocks of four.
PELLIX_BUILD_TEST_F(AtaPath, APolledWriteMovesEveryBlockBetweenInterruptMaskAndUnmask) {
  struct Case {
    uint8_t multiple;
    std::vector<uint32_t> blocks;
  };
  sim::AtaDisk* disk = AddDisk(0);
  for (const Case& c : {Case{0, {256, 256, 256, 256}}, Case{4, {1024}}, Case{2, {512, 512}}}) {
    SCOPED_TRACE(int{c.multiple});
    if (c.multiple != 0) {
      SetDiskMultiple(c.multiple);
    } else {
      a.MultipleSectors[0] = 0;
    }
    a.PollDevice[0] = 1;
    // Each case gets its own place, 200, 232 and 216 for multiples of 0, 4 and 2. The data pattern
    // is the same each time, so sectors left by an earlier case would otherwise pass for newly
    // written ones.
    const uint32_t lba = 200u + c.multiple * 8u;
    Request r = Write(lba, 4 * 512);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_PENDING);
    // Bit 1 of the device control register masks the disk's interrupt. Exactly one mask and one
    // unmask are expected, however many blocks are moved.
    EXPECT_EQ(WritesTo(DriverMachine::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
    EXPECT_EQ(DataBlocksWritten(), c.blocks);
    EXPECT_EQ(a.WordsLeft, 0u);
    m.machine.clock().advance(1000);
    std::vector<uint8_t> written = DiskSectors(disk, lba, 4);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), r.data().begin()));
    m.machine.io().read8(DriverMachine::CommandPort());
  }
}

PELLIX_BUILD_TEST_F(AtaPath, AWriteTheDiskNeverAsksDataForTimesOutAndLeavesTheAdapter) {
  sim::AtaDisk* disk = AddDisk(0);
  // The disk accepts the write but never raises its data request, so only the driver's own bound
  // can end the wait.
  disk->faults().writeNeverDrq = true;
  Request r = Write(0, 1024);
  const sim::Micros before = Now();
  EXPECT_EQ(StartDirect(r), SRB_STATUS_TIMEOUT);
  const sim::Micros waited = Now() - before;
  // The wait for the data request is bounded at about 200 ms. The upper limit leaves 100 ms for
  // the rest of the start.
  EXPECT_GE(waited, 1000u * 200u);
  EXPECT_LT(waited, 1000u * 200u + 100000u);
  // After a start that failed, the adapter has to be idle again: no current request, no words
  // outstanding and no interrupt expected. Otherwise a late interrupt would be taken for this
  // request.
  EXPECT_EQ(a.CurrentSrb, nullptr);
  EXPECT_EQ(a.WordsLeft, 0u);
  EXPECT_EQ(a.InterruptExpected, 0);
  EXPECT_TRUE(DataBlocksWritten().empty());
}

PELLIX_BUILD_TEST_F(AtaPath, AWriteTheDiskAbortsEndsAtOnceWithTheDeviceError) {
  sim::AtaDisk* disk = AddDisk(0);
  disk->faults().abortCommands.push_back(kWriteSectors);
  const std::vector<uint8_t> before = DiskSectors(disk, 8, 2);
  Request r = Write(8, 1024);
  const sim::Micros start = Now();
  EXPECT_EQ(StartDirect(r), SRB_STATUS_ABORTED);  // Error 0x04: command aborted
  // 10 ms is far below the 200 ms bound of the data request wait, so passing shows that the error
  // was noticed instead of waited out.
  EXPECT_LT(Now() - start, sim::Micros{10000});   // no wait for a data request
  EXPECT_EQ(a.CurrentSrb, nullptr);
  EXPECT_EQ(a.WordsLeft, 0u);
  EXPECT_EQ(a.InterruptExpected, 0);
  EXPECT_TRUE(DataBlocksWritten().empty());
  EXPECT_EQ(DiskSectors(disk, 8, 2), before);
}

PELLIX_BUILD_TEST_F(AtaPath, APolledWriteGivesUpOnADiskThatStaysBusyBetweenBlocks) {
  sim::AtaDisk* disk = AddDisk(0);
  a.PollDevice[0] = 1;
  Request r = Write(80, 4 * 512);
  const sim::Micros before = Now();
  // The disk takes the first block (about 150 microseconds after the command), then hangs busy.
  m.machine.clock().scheduleIn(200, [disk] { disk->faults().stayBusy = true; });
  EXPECT_EQ(StartDirect(r), SRB_STATUS_TIMEOUT);
  const sim::Micros waited = Now() - before;
  // One busy wait of about 3 seconds after the first block, not one per pass.
  EXPECT_GE(waited, 20000u * 150u);
  EXPECT_LT(waited, 2u * 20000u * 150u);
  EXPECT_EQ(DataBlocksWritten(), std::vector<uint32_t>{256});
  // The unmask must also come on the failing path, or the disk would stay unable to interrupt for
  // later requests.
  EXPECT_EQ(WritesTo(DriverMachine::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
  EXPECT_EQ(a.CurrentSrb, nullptr);
  EXPECT_EQ(a.WordsLeft, 0u);
  EXPECT_EQ(a.InterruptExpected, 0);
}

// The disk ends the command on a bad block in the middle of a polled write: the Status read
// that sees the error also takes the disk's only interrupt, so the request ends there, at once,
// with the medium error in its sense data, instead of waiting for a completion that never comes.
PELLIX_BUILD_TEST_F(AtaPath, APolledWriteThatFailsHalfwayEndsAtOnceWithTheDeviceErrorAndSense) {
  struct Case {
    uint8_t multiple;
    uint32_t badOffset;          // the bad block, from the first block of the write
    size_t blocksBeforeFailure;  // data blocks the disk took before it stopped
  };
  sim::AtaDisk* disk = AddDisk(0);
  // Traced by block: with single sectors the bad third sector is the third block sent. With blocks
  // of two, sector 3 is in the second block, and with blocks of four, sector 1 is already in the
  // first. The error is seen only once the block holding the bad sector has been taken.
  for (const Case& c : {Case{0, 2, 3}, Case{2, 3, 2}, Case{4, 1, 1}}) {
    SCOPED_TRACE(int{c.multiple});
    if (c.multiple != 0) {
      SetDiskMultiple(c.multiple);
    } else {
      a.MultipleSectors[0] = 0;
    }
    a.PollDevice[0] = 1;
    // Start blocks 300, 332 and 364 keep the 8-sector writes of the cases apart.
    const uint32_t lba = 300u + c.multiple * 16u;
    disk->faults().badBlocks = {{lba + c.badOffset, 1}};
    const std::vector<uint8_t> before = DiskSectors(disk, lba, 8);
    // Built with Write10 and not with Make, because Make leaves out the sense buffer that this
    // test reads afterwards.
    Request r = Request::Write10(0, lba, 8, std::vector<uint8_t>(8 * 512, 0x5A));
    m.machine.trace().clear();
    const sim::Micros start = Now();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
    EXPECT_LT(Now() - start, sim::Micros{100000});  // no busy wait ran to its bound
    EXPECT_EQ(r.block().ScsiStatus, SCSISTAT_CHECK_CONDITION);
    // 0xF0 is the response code for a current error with the valid bit set, so the information
    // bytes count. The low nibble of byte 2 is the sense key.
    EXPECT_EQ(r.sense()[0], 0xF0);
    EXPECT_EQ(r.sense()[2] & 0x0F, 0x03);  // MEDIUM ERROR
    EXPECT_EQ(DataBlocksWritten().size(), c.blocksBeforeFailure);
    EXPECT_EQ(WritesTo(DriverMachine::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
    EXPECT_EQ(a.CurrentSrb, nullptr);
    EXPECT_EQ(a.WordsLeft, 0u);
    EXPECT_EQ(a.InterruptExpected, 0);
    // Nothing past the bad block reached the medium.
    std::vector<uint8_t> after = DiskSectors(disk, lba, 8);
    // The comparison starts one sector after the bad one. With blocks of four the disk had already
    // taken later sectors into its buffer, and they must not have been stored either.
    EXPECT_TRUE(std::equal(after.begin() + (c.badOffset + 1) * 512, after.end(),
                           before.begin() + (c.badOffset + 1) * 512));
    disk->faults().badBlocks.clear();
  }
}

PELLIX_BUILD_TEST_F(AtaPath, AChsDiskWithoutAddressableGeometryRefusesTransfersBeforeAnyCommand) {
  AddDisk(0);
  // Takes LBA support out of the adapter's copy, so the driver has to divide by the geometry.
  a.DeviceIdentify[0][49] &= static_cast<USHORT>(~0x0200);
  // No heads or no sectors to divide by; more heads than Device/Head carries; more sectors than
  // the Sector Number register carries.
  const std::pair<unsigned, USHORT> cases[] = {{3, 0}, {6, 0}, {3, 17}, {6, 256}};
  for (auto [word, value] : cases) {
    SCOPED_TRACE(::testing::Message() << "word " << word << " = " << value);
    const USHORT kept = a.DeviceIdentify[0][word];
    // Word 3 is the number of heads and word 6 the sectors per track. The head field has four
    // bits, so 16 heads are the most it can address. Sector numbers begin at 1, so an 8-bit
    // register ends at 255.
    a.DeviceIdentify[0][word] = value;
    Request r = Read(0, 512);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(WritesTo(DriverMachine::CommandPort()).empty());
    // Put back so that the next case differs from a valid geometry in one word only.
    a.DeviceIdentify[0][word] = kept;
  }
}

PELLIX_BUILD_TEST_F(AtaPath, ABusyDiskRefusesTheTransferBeforeAnyCommand) {
  sim::AtaDisk* disk = AddDisk(0);
  // The fault is set before the request, so the disk is busy from the start. The result is busy,
  // not the time-out that a disk hanging in mid-transfer gives, because no command has been
  // issued.
  disk->faults().stayBusy = true;
  for (bool write : {false, true}) {
    Request r = write ? Write(0, 512) : Read(0, 512);
    m.machine.trace().clear();
    const sim::Micros before = Now();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_BUSY);
    EXPECT_TRUE(WritesTo(DriverMachine::CommandPort()).empty());
    // The prologue's wait and the transfer's own, each about 3 seconds.
    EXPECT_GE(Now() - before, 2u * 20000u * 150u);
  }
}

PELLIX_BUILD_TEST_F(AtaPath, AZeroLengthTransferCompletesWithoutACommand) {
  AddDisk(0);
  for (bool write : {false, true}) {
    // Make derives a block count of 0 from the length, so CDB and length agree. A zero length with
    // a block count of 8 is refused instead, as the test of disagreeing lengths shows.
    Request r = write ? Write(0, 0) : Read(0, 0);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_SUCCESS);
    EXPECT_TRUE(WritesTo(DriverMachine::CommandPort()).empty());
    EXPECT_EQ(a.InterruptExpected, 0);
  }
}

PELLIX_BUILD_TEST_F(AtaPath, ATransferWhoseFlagsDisagreeWithItsCommandIsRefused) {
  sim::AtaDisk* disk = AddDisk(0);
  std::vector<uint8_t> before = DiskSectors(disk, 0, 1);
  struct Case {
    UCHAR opcode;
    ULONG flags;
  };
  // A read needs the data-in flag alone and a write the data-out flag alone. Missing flags are
  // refused just like the wrong direction, and so is a write that carries both.
  for (Case c : {Case{SCSIOP_READ, SRB_FLAGS_DATA_OUT}, Case{SCSIOP_READ, 0},
                 Case{SCSIOP_WRITE, SRB_FLAGS_DATA_IN}, Case{SCSIOP_WRITE, 0},
                 Case{SCSIOP_WRITE_VERIFY, SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT}}) {
    SCOPED_TRACE(int{c.opcode});
    Request r = Make(c.opcode, 512, c.flags);
    // The fill serves both directions: it must not be overwritten by a read, and it must not turn
    // up on the medium after a write.
    r.data().assign(r.data().size(), 0x5A);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r), SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(WritesTo(DriverMachine::CommandPort()).empty());
    EXPECT_EQ(r.data()[0], 0x5A);
  }
  EXPECT_EQ(DiskSectors(disk, 0, 1), before);
}

// The counts are rounded up, 513 bytes to 2 blocks and 2047 to 4, so length and CDB agree as far
// as they can. The refusal then comes from the partial sector and not from a mismatch of counts.
PELLIX_BUILD_TEST_F(AtaPath, ATransferOfPartSectorsIsRefusedBeforeAnyCommand) {
  sim::AtaDisk* disk = AddDisk(0);
  const std::vector<uint8_t> before = DiskSectors(disk, 0, 4);
  // The CDB counts the partial sector too.
  ExpectRefused({
      {"write of 513 bytes", SCSIOP_WRITE, 0, 513, 2},
      {"read of 100 bytes", SCSIOP_READ, 0, 100, 1},
      {"write and verify of 1000 bytes", SCSIOP_WRITE_VERIFY, 0, 1000, 2},
      {"read of 2047 bytes", SCSIOP_READ, 0, 2047, 4},
  });
  EXPECT_EQ(DiskSectors(disk, 0, 4), before);
}

// 4096 bytes are 8 blocks, so counts of 0, 1 and 16 contradict them. The last case agrees with
// itself, 300 blocks in 153600 bytes, but is more than the 256 sectors that one Sector Count load
// can ask for.
PELLIX_BUILD_TEST_F(AtaPath, ATransferWhoseLengthDisagreesWithTheCdbBlockCountIsRefused) {
  sim::AtaDisk* disk = AddDisk(0);
  const std::vector<uint8_t> before = DiskSectors(disk, 0, 16);
  ExpectRefused({
      {"write of 0 blocks with 4096 bytes", SCSIOP_WRITE, 0, 4096, 0},
      {"write of 1 block with 4096 bytes", SCSIOP_WRITE, 0, 4096, 1},
      {"write of 16 blocks with 4096 bytes", SCSIOP_WRITE, 0, 4096, 16},
      {"read of 8 blocks with 512 bytes", SCSIOP_READ, 0, 512, 8},
      {"read of 8 blocks without data", SCSIOP_READ, 0, 0, 8},
      {"write of 300 blocks with 300 blocks of data", SCSIOP_WRITE, 0, 300 * 512, 300},
  });
  EXPECT_EQ(DiskSectors(disk, 0, 16), before);
}

PELLIX_BUILD_TEST_F(AtaPath, WriteAndVerifyIsCarriedOutAsAPlainWrite) {
  AddDisk(0);
  Request r = Write(3, 512);
  // Changing the opcode afterwards keeps the address, count and data-out flag that Write set up,
  // since both commands have them in the same CDB positions.
  r.srb()->Cdb[0] = SCSIOP_WRITE_VERIFY;
  EXPECT_EQ(StartDirect(r), SRB_STATUS_PENDING);
  // Exactly one command is expected and it is WRITE SECTORS: no verify is started along with it.
  EXPECT_EQ(WritesTo(DriverMachine::CommandPort()), std::vector<uint32_t>{kWriteSectors});
  EXPECT_EQ(DataBlocksWritten(), std::vector<uint32_t>{256});
}

// ---- Epilogue -----------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(AtaPath, APolledAdapterArmsThePollingTimerForEveryStartedCommand) {
  AddDisk(0);
#if PELLIX_BUS_CARDBUS
  a.InterruptState = kInterruptsPolled;
#else
  a.NoInterruptOption = 1;
#endif
  auto pollTimers = [&] {
    size_t n = 0;
    for (const sim::Notification& note : m.port.notifications()) {
      // The comparison yields 0 or 1, so this counts the timer requests that name PollTimer with a
      // delay of 1000 microseconds. Other timers are ignored.
      n += note.type == RequestTimerCall && note.timer == &PollTimer && note.micros == 1000;
    }
    return n;
  };
  Request done = Make(SCSIOP_TEST_UNIT_READY, 0, 0);  // fixed disk: finished at once
  // The request goes through the port driver because the timer is armed after the disk path has
  // returned; StartDirect would stop short of that step.
  m.port.submit(done.srb());
  ASSERT_TRUE(m.port.runUntilComplete(done.srb(), 1'000'000));
  // A request finished within the start leaves no command to poll for, so no timer may be armed.
  // This also makes 0 the starting count for the read below.
  EXPECT_EQ(pollTimers(), 0u);
  Request r = Read(0, 512);
  m.port.submit(r.srb());
  // Stops as soon as the first timer is armed, before the poll can complete the read.
  EXPECT_TRUE(m.port.runUntil([&] { return pollTimers() == 1; }, 500));
}

PELLIX_BUILD_TEST_F(AtaPath, AnAdapterWithInterruptsArmsNoPollingTimer) {
  AddDisk(0);
  Request r = Read(0, 512);
  m.port.submit(r.srb());
  // The result is not looked at here, because the assertion that follows checks the same
  // condition. It also proves that the command was started, without which finding no timer would
  // mean nothing.
  m.port.runUntil([&] { return a.CurrentSrb != nullptr; }, 500);
  ASSERT_EQ(a.CurrentSrb, r.srb());
  for (const sim::Notification& note : m.port.notifications()) {
    EXPECT_NE(note.timer, &PollTimer);
  }
}

// ---- With the interrupt path
// ----------------------------------------------------------------------

PELLIX_BUILD_TEST_F(AtaPath, WritesAndReadsCompleteThroughTheInterruptPath) {
  struct Case {
    bool lba;
    uint8_t multiple;
    UCHAR method;
  };
  // Mixes both kinds of addressing with single and multiple blocks and both programmed I/O widths.
  // 16 sectors take sixteen data requests without MULTIPLE, four with blocks of four and two with
  // blocks of eight.
  const Case cases[] = {{true, 0, 0}, {false, 0, 1}, {true, 4, 1}, {false, 8, 0}};
  sim::AtaDisk* disk = AddDisk(0);
  uint32_t lba = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lba " << c.lba << " multiple " << int{c.multiple}
                                      << " method " << int{c.method});
    USHORT& capabilities = a.DeviceIdentify[0][49];
    capabilities = static_cast<USHORT>(c.lba ? capabilities | 0x0200 : capabilities & ~0x0200);
    if (c.multiple != 0) {
      SetDiskMultiple(c.multiple);
    } else {
      a.MultipleSectors[0] = 0;
    }
#if PELLIX_BUS_CARDBUS
    // A submitted request takes its method from the adapter's per-device field, unlike
    // StartDirect, which sets it in the logical unit's extension.
    a.TransferMethod[0] = c.method;
#endif
    Request w = Write(lba, 16 * 512);
    for (size_t i = 0; i < w.data().size(); ++i) {
      // Adding the start block gives each case data of its own, so a read that returned an earlier
      // case's sectors would not match.
      w.data()[i] = static_cast<uint8_t>(i * 13 + lba);
    }
    m.port.submit(w.srb());
    ASSERT_TRUE(m.port.runUntilComplete(w.srb(), 5'000'000));
    EXPECT_EQ(w.srb()->SrbStatus, SRB_STATUS_SUCCESS);
    std::vector<uint8_t> onDisk = DiskSectors(disk, lba, 16);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), w.data().begin()));
    Request r = Read(lba, 16 * 512);
    m.port.submit(r.srb());
    ASSERT_TRUE(m.port.runUntilComplete(r.srb(), 5'000'000));
    EXPECT_EQ(r.srb()->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), r.data().begin()));
    // Each case writes 16 sectors, so a step of 40 keeps the ranges starting at 16, 56, 96 and 136
    // apart.
    lba += 40;
  }
}

PELLIX_BUILD_TEST_F(AtaPath, RemovableMediaCommandsCompleteThroughTheInterruptPath) {
  sim::AtaDiskConfig config;
  config.removable = true;
  sim::AtaDisk* disk = AddDisk(0, config);
  // Runs one opcode to its end and returns the final SRB status. The calls below build on each
  // other: the medium is locked, unlocked and only then ejected, and the last requests need it
  // gone.
  auto run = [&](UCHAR opcode, UCHAR byte4) {
    Request r = Make(opcode, 0, 0);
    r.srb()->Cdb[4] = byte4;
    m.port.submit(r.srb());
    EXPECT_TRUE(m.port.runUntilComplete(r.srb(), 5'000'000)) << int{opcode};
    return r.srb()->SrbStatus;
  };
  EXPECT_EQ(run(SCSIOP_TEST_UNIT_READY, 0), SRB_STATUS_SUCCESS);
  EXPECT_EQ(run(SCSIOP_MEDIUM_REMOVAL, 0x01), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(disk->locked());
  EXPECT_EQ(run(SCSIOP_MEDIUM_REMOVAL, 0x00), SRB_STATUS_SUCCESS);
  EXPECT_FALSE(disk->locked());
  EXPECT_EQ(run(SCSIOP_START_STOP_UNIT, 0x02), SRB_STATUS_SUCCESS);  // stop and eject
  // The medium is gone: the media status fails and the error reaches the error mapping.
  EXPECT_NE(run(SCSIOP_TEST_UNIT_READY, 0), SRB_STATUS_SUCCESS);
  Request capacity = Make(SCSIOP_READ_CAPACITY, 8, SRB_FLAGS_DATA_IN);
  capacity.data().assign(capacity.data().size(), 0xEE);
  m.port.submit(capacity.srb());
  ASSERT_TRUE(m.port.runUntilComplete(capacity.srb(), 5'000'000));
  EXPECT_NE(capacity.srb()->SrbStatus, SRB_STATUS_SUCCESS);
  // Byte 3 is the low byte of the last block address in the reply. If the fill is still there, no
  // capacity was written for the missing medium.
  EXPECT_EQ(capacity.data()[3], 0xEE);  // no capacity reported
  EXPECT_EQ(a.CurrentSrb, nullptr);
}

PELLIX_BUILD_TEST_F(AtaPath, VerifyCompletesThroughTheInterruptPathAndFindsABadSector) {
  sim::AtaDisk* disk = AddDisk(0);
  disk->faults().badBlocks.push_back({.first = 300, .count = 1});
  // The count goes into the CDB only, since a verify has no data buffer to derive it from.
  auto verify = [&](uint32_t lba, uint16_t count) {
    Request r = Make(SCSIOP_VERIFY, 0, 0);
    r.setBlock(lba);
    r.srb()->Cdb[7] = static_cast<UCHAR>(count >> 8);
    r.srb()->Cdb[8] = static_cast<UCHAR>(count);
    m.port.submit(r.srb());
    EXPECT_TRUE(m.port.runUntilComplete(r.srb(), 5'000'000));
    return r.srb()->SrbStatus;
  };
  // Blocks 100 to 163 stay clear of the bad block 300, while blocks 290 to 305 include it.
  EXPECT_EQ(verify(100, 64), SRB_STATUS_SUCCESS);
  EXPECT_NE(verify(290, 16), SRB_STATUS_SUCCESS);
}

// ---- CardBus: engine and timing -----------------------------------------------------------------

#if PELLIX_BUS_CARDBUS
class CardBusAtaPath : public AtaPath {};

// The low nibble of the timing byte is raised to at least 5 and the high nibble is kept: 0x13
// becomes 0x15 and 0x44 becomes 0x45, while 0x85 and 0xD6 are high enough and pass unchanged. The
// cases alternate the method to show that it plays no part.
PELLIX_BUILD_TEST_F(CardBusAtaPath, ProgrammedIoRaisesTheTimingByteAndStopsTheEngine) {
  AddDisk(0);
  struct Case {
    UCHAR method;
    UCHAR timing;
    uint32_t written;
  };
  const Case cases[] = {{0, 0x13, 0x15}, {1, 0x44, 0x45}, {0, 0x85, 0x85},
                        {1, 0xD6, 0xD6}, {0, 0x33, 0x35}, {1, 0x23, 0x25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.timing});
    a.TimingValue[0] = c.timing;
    Request r = Read(0, 512);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r, c.method), SRB_STATUS_PENDING);
    EXPECT_EQ(WritesTo(kCardBusRegisters + 0x1F), std::vector<uint32_t>{c.written});
    // Both engine registers are written once, with 0, so that an engine left running cannot
    // interfere with a transfer the processor carries out itself.
    EXPECT_EQ(WritesTo(kCardBusRegisters + 0x1D), std::vector<uint32_t>{0});
    EXPECT_EQ(WritesTo(kCardBusRegisters + 0x04), std::vector<uint32_t>{0});
    m.machine.clock().advance(100000);
    m.machine.io().read8(DriverMachine::CommandPort());
  }
}

PELLIX_BUILD_TEST_F(CardBusAtaPath,
                    AFirstBlockIsWrittenInThirtyTwoOrSixteenBitUnitsInsideTheBracket) {
  AddDisk(0);
  for (UCHAR method : {UCHAR{0}, UCHAR{1}}) {
    SCOPED_TRACE(int{method});
    Request r = Write(10, 512);
    m.machine.trace().clear();
    EXPECT_EQ(StartDirect(r, method), SRB_STATUS_PENDING);
    std::vector<sim::TraceEntry> blocks =
        m.machine.trace().at(sim::TraceKind::IoWrite, DriverMachine::CommandBlock());
    ASSERT_EQ(blocks.size(), 1u);
    // The same 512 bytes either way: 128 units of 4 bytes for method 0, 256 units of 2 bytes for
    // method 1.
    EXPECT_EQ(blocks[0].width, method == 0 ? 4 : 2);
    EXPECT_EQ(blocks[0].value, method == 0 ? 128u : 256u);
    // The bracket around the data is built on the control image 0xB8 that AddDisk sets: bits 0 and
    // 1 are added before the block, and bit 0 is taken away again after it.
    EXPECT_EQ(WritesTo(kCardBusRegisters + 0x02), (std::vector<uint32_t>{0xBB, 0xBA}));
    m.machine.clock().advance(100000);
    m.machine.io().read8(DriverMachine::CommandPort());
  }
}

PELLIX_BUILD_TEST_F(CardBusAtaPath, APolledWriteOfAnEngineDeviceEndsWithTheDiskInterruptsOpen) {
  sim::AtaDisk* disk = AddDisk(0);
  a.TransferMethod[0] = 4;  // programmed I/O through the bus-master engine
  a.PollDevice[0] = 1;
  Request r = Write(60, 4 * 512);
  // Submitted rather than started directly, because the blocks after the first are moved from
  // interrupts and the test follows the write to its completion.
  m.port.submit(r.srb());
  ASSERT_TRUE(m.port.runUntilComplete(r.srb(), 5'000'000));
  EXPECT_EQ(r.srb()->SrbStatus, SRB_STATUS_SUCCESS);
  // Masked for the first block only: the engine's events and the disk's interrupts carry the rest.
  const std::vector<uint32_t> control = WritesTo(DriverMachine::DevicePort());
  // At least two, because further control writes may follow while interrupts carry the rest. Only
  // the first mask and unmask are fixed.
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control[0], 0x0Au);
  EXPECT_EQ(control[1], 0x08u);
  std::vector<uint8_t> written = DiskSectors(disk, 60, 4);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), r.data().begin()));
}

#endif  // PELLIX_BUS_CARDBUS

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
