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
#include "tests/core/driver_machine.h"

namespace pellix {
namespace {

using test_support::DriverMachine;

// The routines of the disk path of one build.
#define PELLIX_DISK_PATH(ns)                                           \
  static UCHAR Start(ns::AdapterExtension& a, PSCSI_REQUEST_BLOCK s) { \
    return ns::AtaStartRequest(a, s);                                  \
  }                                                                    \
  static constexpr PHW_TIMER kPollTimer = &ns::PollTimer;

template <class B>
struct DiskPath;
template <>
struct DiskPath<test_support::W9xCardBusBuild> {
  PELLIX_DISK_PATH(w9x_cardbus)
};
template <>
struct DiskPath<test_support::NtCardBusBuild> {
  PELLIX_DISK_PATH(nt_cardbus)
};
template <>
struct DiskPath<test_support::W9xPc16Build> {
  PELLIX_DISK_PATH(w9x_pc16)
};
template <>
struct DiskPath<test_support::NtPc16Build> {
  PELLIX_DISK_PATH(nt_pc16)
};
#undef PELLIX_DISK_PATH

// ATA commands as the disk sees them.
constexpr uint32_t kReadSectors = 0x20;
constexpr uint32_t kWriteSectors = 0x30;
constexpr uint32_t kReadVerify = 0x40;
constexpr uint32_t kReadMultiple = 0xC4;
constexpr uint32_t kWriteMultiple = 0xC5;
constexpr uint32_t kSetMultiple = 0xC6;

// A request block and its data buffer.
struct Request {
  Request(UCHAR opcode, ULONG length, ULONG flags, UCHAR target = 0) : data(length + 1) {
    srb.Length = sizeof srb;
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.TargetId = target;
    srb.Cdb[0] = opcode;
    srb.CdbLength = opcode >= 0x20 ? 10 : 6;
    srb.DataTransferLength = length;
    srb.DataBuffer = data.data();
    srb.SrbFlags = flags;
    srb.TimeOutValue = 30;
    if (opcode == SCSIOP_READ || opcode == SCSIOP_WRITE || opcode == SCSIOP_WRITE_VERIFY) {
      SetBlockCount((length + 511) / 512);  // the blocks the buffer covers, a partial one too
    }
  }
  void SetBlockCount(uint32_t count) {
    srb.Cdb[7] = static_cast<UCHAR>(count >> 8);
    srb.Cdb[8] = static_cast<UCHAR>(count);
  }
  void SetBlock(uint32_t lba) {
    srb.Cdb[2] = static_cast<UCHAR>(lba >> 24);
    srb.Cdb[3] = static_cast<UCHAR>(lba >> 16);
    srb.Cdb[4] = static_cast<UCHAR>(lba >> 8);
    srb.Cdb[5] = static_cast<UCHAR>(lba);
  }
  SCSI_REQUEST_BLOCK srb{};
  std::vector<uint8_t> data;
};

Request Read(uint32_t lba, ULONG length, UCHAR target = 0) {
  Request r(SCSIOP_READ, length, SRB_FLAGS_DATA_IN, target);
  r.SetBlock(lba);
  return r;
}
Request Write(uint32_t lba, ULONG length, UCHAR target = 0) {
  Request r(SCSIOP_WRITE, length, SRB_FLAGS_DATA_OUT, target);
  r.SetBlock(lba);
  for (size_t i = 0; i < r.data.size(); ++i) {
    r.data[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return r;
}

// A transfer that the disk path refuses before any command.
struct RefusedCase {
  const char* name;
  UCHAR opcode;  // READ(10), WRITE(10), WRITE AND VERIFY(10) or VERIFY(10)
  uint32_t lba;
  ULONG length;     // DataTransferLength
  uint16_t blocks;  // the CDB's block count
};

// One register write of the command block: offset from its base, value.
using RegisterWrite = std::pair<uint32_t, uint32_t>;

template <class B>
class AtaPath : public ::testing::Test {
 protected:
  using M = DriverMachine<B>;
  using P = DiskPath<B>;

  AtaPath() : a(m.Start()) {}

  void TearDown() override {
    for (const std::string& fault : m.port.faults()) {
      ADD_FAILURE() << "port driver: " << fault;
    }
  }

  // A disk at `position` as discovery would leave it: present, identified, not polled.
  sim::AtaDisk* AddDisk(int position, sim::AtaDiskConfig config = {}) {
    // A small medium keeps the model cheap; addresses past its end fail on the disk.
    auto owned =
        std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(1 << 20));
    sim::AtaDisk* disk = owned.get();
    m.machine.channel().attach(position, std::move(owned));
    m.Settle();
    uint16_t words[256];
    disk->identify(words);
    for (size_t i = 0; i < std::size(a.DeviceIdentify[position]); ++i) {
      a.DeviceIdentify[position][i] = words[i];
    }
    a.DevicePresent[position] = 1;
    if constexpr (B::kCardBus) {
      a.InterruptState = 0;  // interrupts arrive
      a.TransferMethod[position] = 0;
      a.TimingValue[position] = 0x33;
      a.ControlImage = 0xB8;
      // The controller passes the disk's interrupts on, as discovery leaves it.
      m.machine.io().write8(test_support::kCardBusRegisters + 0x01, 0x05);
    }
    m.machine.trace().clear();
    return disk;
  }

  // Runs the disk path on `r` directly, as HwStartIo would after choosing `method`.
  UCHAR StartDirect(Request& r, UCHAR method = 0) {
    sim::PortDriver::Activation active(m.port);
    a.CurrentSrb = &r.srb;
    if constexpr (B::kCardBus) {
      lun.TransferMethod = method;
      a.CurrentLun = &lun;
    }
    return P::Start(a, &r.srb);
  }

  // Sets the disk's READ/WRITE MULTIPLE block size as discovery's SET MULTIPLE MODE does.
  void SetDiskMultiple(uint8_t sectors, int position = 0) {
    m.machine.io().write8(M::DeviceHeadPort(), position == 0 ? 0xA0 : 0xB0);
    m.machine.io().write8(M::CommandBlock() + 2, sectors);
    m.machine.io().write8(M::CommandPort(), kSetMultiple);
    m.machine.clock().advance(1000);
    m.machine.io().read8(M::CommandBlock() + 7);
    a.MultipleSectors[position] = sectors;
    m.machine.trace().clear();
  }

  // Single writes to the command block registers 1 to 7, in order.
  std::vector<RegisterWrite> CommandBlockWrites() {
    std::vector<RegisterWrite> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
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
      if (all[i].first == 2) {
        return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
      }
    }
    return {};
  }
  std::vector<uint32_t> WritesTo(uint32_t port) { return m.machine.trace().writesTo(port); }

  // Each transfer is refused with SRB_STATUS_INVALID_REQUEST before any command, without
  // selecting device 1 (Device/Head bit 4) for target 0 and without touching the buffer.
  void ExpectRefused(const std::vector<RefusedCase>& cases) {
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(c.name);
      Request r(c.opcode, c.length,
                c.opcode == SCSIOP_READ     ? SRB_FLAGS_DATA_IN
                : c.opcode == SCSIOP_VERIFY ? 0
                                            : SRB_FLAGS_DATA_OUT);
      r.SetBlock(c.lba);
      r.SetBlockCount(c.blocks);
      r.data.assign(r.data.size(), 0xEE);
      m.machine.trace().clear();
      EXPECT_EQ(StartDirect(r), SRB_STATUS_INVALID_REQUEST);
      EXPECT_TRUE(WritesTo(M::CommandPort()).empty());
      for (uint32_t head : WritesTo(M::DeviceHeadPort())) {
        EXPECT_EQ(head & 0x10, 0u) << "Device/Head " << head;
      }
      EXPECT_EQ(a.InterruptExpected, 0);
      EXPECT_EQ(r.data, std::vector<uint8_t>(r.data.size(), 0xEE));
      a.CurrentSrb = nullptr;
    }
  }
  // Block accesses to the data register, as unit counts.
  std::vector<uint32_t> DataBlocksWritten() {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (e.kind == sim::TraceKind::IoWrite && e.block && e.address == M::CommandBlock()) {
        out.push_back(e.value * e.width / 2);  // in words
      }
    }
    return out;
  }
  std::vector<uint8_t> DiskSectors(sim::AtaDisk* disk, uint64_t lba, size_t count) {
    std::vector<uint8_t> out(count * 512);
    EXPECT_TRUE(disk->store().read(lba * 512, out.data(), out.size()));
    return out;
  }
  sim::Micros Now() { return m.machine.clock().now(); }

  M m;
  typename B::Adapter& a;
  typename B::Lun lun{};
};

TYPED_TEST_SUITE(AtaPath, test_support::AllCoreBuilds, test_support::CoreBuildNames);

// ---- Addressing ---------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  bool lba;
  UCHAR target;
  uint32_t block;
  ULONG length;
  uint8_t multiple;
  bool write;
  std::vector<RegisterWrite> expected;  // Sector Count, address registers, Command
};

TYPED_TEST(AtaPath, ReadsAndWritesLoadTheTaskFileForLbaAndChs) {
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
  config.cylinders = 16383;
  this->AddDisk(0, config);
  this->AddDisk(1, config);
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept identification decides the addressing, as discovery left it.
    USHORT& capabilities = this->a.DeviceIdentify[c.target][49];
    capabilities = static_cast<USHORT>(c.lba ? capabilities | 0x0200 : capabilities & ~0x0200);
    if (c.multiple != 0) {
      this->SetDiskMultiple(c.multiple, c.target);
    } else {
      this->a.MultipleSectors[c.target] = 0;
    }
    this->m.machine.trace().clear();
    Request r = c.write ? Write(c.block, c.length, c.target) : Read(c.block, c.length, c.target);
    this->StartDirect(r);
    std::vector<RegisterWrite> load = this->LoadAndCommand();
    ASSERT_GE(load.size(), c.expected.size());
    EXPECT_EQ(std::vector<RegisterWrite>(load.begin(), load.begin() + c.expected.size()),
              c.expected);
    EXPECT_EQ(this->a.InterruptExpected, 1);
    // Let the disk finish or fail the command before the next case.
    this->m.machine.clock().advance(100000);
    this->a.CurrentSrb = nullptr;
  }
}

TYPED_TEST(AtaPath, TheRequestSetsTheDataPositionAndSectorCount) {
  this->AddDisk(0);
  struct Case {
    ULONG length;
    uint32_t sectorCount;
  };
  for (Case c : {Case{512, 1}, Case{4096, 8}, Case{65536, 128}}) {
    Request r = Read(0, c.length);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_PENDING) << c.length;
    EXPECT_EQ(this->WritesTo(DriverMachine<TypeParam>::CommandBlock() + 2),
              std::vector<uint32_t>{c.sectorCount});
    EXPECT_EQ(this->a.DataPointer, r.data.data());
    EXPECT_EQ(this->a.WordsLeft, c.length / 2);
    this->m.machine.clock().advance(100000);
  }
}

TYPED_TEST(AtaPath, AnLbaBeyondTwentyEightBitsIsRefusedAndNeverReachesTheOtherDisk) {
  this->AddDisk(0);
  sim::AtaDisk* other = this->AddDisk(1);
  const std::vector<uint8_t> otherBlock0 = this->DiskSectors(other, 0, 1);
  this->ExpectRefused({
      {"write at 2^28", SCSIOP_WRITE, 0x10000000, 512, 1},
      {"read at 2^28", SCSIOP_READ, 0x10000000, 512, 1},
      {"write at the top of the 32-bit range", SCSIOP_WRITE, 0xFFFFFFFF, 512, 1},
      {"write that runs past 2^28", SCSIOP_WRITE, 0x0FFFFFFF, 1024, 2},
      {"verify at 2^28 + 1", SCSIOP_VERIFY, 0x10000001, 0, 1},
  });
  EXPECT_EQ(this->DiskSectors(other, 0, 1), otherBlock0);
  // Target 0 is still the disk that answers.
  Request after = Read(0, 512);
  EXPECT_EQ(this->StartDirect(after), SRB_STATUS_PENDING);
}

TYPED_TEST(AtaPath, AChsAddressPastTheLogicalGeometryIsRefusedAndNeverWraps) {
  sim::AtaDiskConfig config;
  config.lba = false;  // 1024 x 16 x 63
  sim::AtaDisk* disk = this->AddDisk(0, config);
  const std::vector<uint8_t> block0 = this->DiskSectors(disk, 0, 1);
  const uint32_t end = 1024u * 16 * 63;
  this->ExpectRefused({
      {"write just past the end", SCSIOP_WRITE, end, 512, 1},
      {"write across the end", SCSIOP_WRITE, end - 1, 1024, 2},
      {"write whose cylinder is 65536", SCSIOP_WRITE, 65536u * 16 * 63, 512, 1},
      {"read whose cylinder is 65536", SCSIOP_READ, 65536u * 16 * 63, 512, 1},
      {"verify past the end", SCSIOP_VERIFY, end + 100, 0, 8},
  });
  EXPECT_EQ(this->DiskSectors(disk, 0, 1), block0);
  // The last block of the geometry is still reached.
  Request last = Write(end - 1, 512);
  EXPECT_EQ(this->StartDirect(last), SRB_STATUS_PENDING);
}

// ---- Prologue -----------------------------------------------------------------------------------

TYPED_TEST(AtaPath, AnEmptyChannelIsNoDevice) {
  this->m.Settle();
  this->a.DevicePresent[0] = 1;  // as if the disk had been pulled since discovery
  Request r = Read(0, 512);
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_NO_DEVICE);
  EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::CommandPort()).empty());
}

TYPED_TEST(AtaPath, ThePrologueSelectsTheTargetAfterTheDeviceHeadCheck) {
  this->AddDisk(0);
  this->AddDisk(1);
  Request r(SCSIOP_TEST_UNIT_READY, 0, 0, 1);
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_SUCCESS);
  // Read back OR 0xA0, then the select value of device 1.
  std::vector<uint32_t> heads = this->WritesTo(DriverMachine<TypeParam>::DeviceHeadPort());
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0] & 0xA0, 0xA0u);
  EXPECT_EQ(heads[1], 0xB0u);
}

// ---- Opcode table -------------------------------------------------------------------------------

struct OpcodeCase {
  const char* name;
  UCHAR opcode;
  UCHAR byte4;
  bool removable;
  UCHAR status;
  std::vector<uint32_t> commands;  // written to Command
};

TYPED_TEST(AtaPath, OpcodeTable) {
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
  this->AddDisk(0, fixed);
  this->AddDisk(1, removable);
  for (const OpcodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const UCHAR target = c.removable ? 1 : 0;
    Request r(c.opcode, 0, 0, target);
    r.srb.Cdb[4] = c.byte4;
    this->m.machine.trace().clear();
    this->a.InterruptExpected = 0;
    EXPECT_EQ(this->StartDirect(r), c.status);
    EXPECT_EQ(this->WritesTo(DriverMachine<TypeParam>::CommandPort()), c.commands);
    EXPECT_EQ(this->a.InterruptExpected, c.commands.empty() ? 0 : 1);
    if (!c.commands.empty() && c.opcode != SCSIOP_TEST_UNIT_READY) {
      // The removable-media commands select the disk right before the command.
      std::vector<RegisterWrite> writes = this->CommandBlockWrites();
      ASSERT_GE(writes.size(), 2u);
      EXPECT_EQ(writes[writes.size() - 2], (RegisterWrite{6, 0xB0}));
    }
    this->m.machine.clock().advance(100000);
    this->m.machine.io().read8(DriverMachine<TypeParam>::CommandPort());  // the disk's interrupt
  }
}

TYPED_TEST(AtaPath, InquiryOfAnotherLunIsASelectionTimeout) {
  this->AddDisk(0);
  Request r(SCSIOP_INQUIRY, 36, SRB_FLAGS_DATA_IN);
  r.srb.Lun = 1;
  r.data.assign(r.data.size(), 0xEE);
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_EQ(r.data[0], 0xEE);  // no reply built
}

// ---- Verify -------------------------------------------------------------------------------------

TYPED_TEST(AtaPath, VerifyTakesItsCountFromTheCdbWithoutWaitsOrTiming) {
  this->AddDisk(0);
  struct Case {
    uint16_t count;
    UCHAR status;
    std::vector<RegisterWrite> load;
  };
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
    Request r(SCSIOP_VERIFY, 0, 0);
    r.SetBlock(0x123456);
    r.srb.Cdb[7] = static_cast<UCHAR>(c.count >> 8);
    r.srb.Cdb[8] = static_cast<UCHAR>(c.count);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), c.status);
    EXPECT_EQ(this->LoadAndCommand(), c.load);
    if constexpr (TypeParam::kCardBus) {
      EXPECT_TRUE(this->WritesTo(test_support::kCardBusRegisters + 0x1F).empty());
    }
    this->m.machine.clock().advance(100000);
    this->m.machine.io().read8(DriverMachine<TypeParam>::CommandPort());
  }
}

// ---- Writes
// ---------------------------------------------------------------------------------------

TYPED_TEST(AtaPath, WithoutPollingOnlyTheFirstBlockIsWritten) {
  sim::AtaDisk* disk = this->AddDisk(0);
  Request r = Write(40, 4 * 512);
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_PENDING);
  EXPECT_EQ(this->DataBlocksWritten(), std::vector<uint32_t>{256});
  EXPECT_EQ(this->a.WordsLeft, 3u * 256);
  EXPECT_EQ(this->a.DataPointer, r.data.data() + 512);
  EXPECT_EQ(this->a.InterruptExpected, 1);
  EXPECT_EQ(this->a.CurrentSrb, &r.srb);
  EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::DevicePort()).empty());
  this->m.machine.clock().advance(1000);
  std::vector<uint8_t> first = this->DiskSectors(disk, 40, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), r.data.begin()));
}

TYPED_TEST(AtaPath, APolledWriteMovesEveryBlockBetweenInterruptMaskAndUnmask) {
  struct Case {
    uint8_t multiple;
    std::vector<uint32_t> blocks;
  };
  sim::AtaDisk* disk = this->AddDisk(0);
  for (const Case& c : {Case{0, {256, 256, 256, 256}}, Case{4, {1024}}, Case{2, {512, 512}}}) {
    SCOPED_TRACE(int{c.multiple});
    if (c.multiple != 0) {
      this->SetDiskMultiple(c.multiple);
    } else {
      this->a.MultipleSectors[0] = 0;
    }
    this->a.PollDevice[0] = 1;
    const uint32_t lba = 200u + c.multiple * 8u;
    Request r = Write(lba, 4 * 512);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_PENDING);
    EXPECT_EQ(this->WritesTo(DriverMachine<TypeParam>::DevicePort()),
              (std::vector<uint32_t>{0x0A, 0x08}));
    EXPECT_EQ(this->DataBlocksWritten(), c.blocks);
    EXPECT_EQ(this->a.WordsLeft, 0u);
    this->m.machine.clock().advance(1000);
    std::vector<uint8_t> written = this->DiskSectors(disk, lba, 4);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), r.data.begin()));
    this->m.machine.io().read8(DriverMachine<TypeParam>::CommandPort());
  }
}

TYPED_TEST(AtaPath, AWriteTheDiskNeverAsksDataForTimesOutAndLeavesTheAdapter) {
  sim::AtaDisk* disk = this->AddDisk(0);
  disk->faults().writeNeverDrq = true;
  Request r = Write(0, 1024);
  const sim::Micros before = this->Now();
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_TIMEOUT);
  const sim::Micros waited = this->Now() - before;
  EXPECT_GE(waited, 1000u * 200u);
  EXPECT_LT(waited, 1000u * 200u + 100000u);
  EXPECT_EQ(this->a.CurrentSrb, nullptr);
  EXPECT_EQ(this->a.WordsLeft, 0u);
  EXPECT_EQ(this->a.InterruptExpected, 0);
  EXPECT_TRUE(this->DataBlocksWritten().empty());
}

TYPED_TEST(AtaPath, AWriteTheDiskAbortsEndsAtOnceWithTheDeviceError) {
  sim::AtaDisk* disk = this->AddDisk(0);
  disk->faults().abortCommands.push_back(kWriteSectors);
  const std::vector<uint8_t> before = this->DiskSectors(disk, 8, 2);
  Request r = Write(8, 1024);
  const sim::Micros start = this->Now();
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_ERROR);
  EXPECT_LT(this->Now() - start, sim::Micros{10000});  // no wait for a data request
  EXPECT_EQ(this->a.CurrentSrb, nullptr);
  EXPECT_EQ(this->a.WordsLeft, 0u);
  EXPECT_EQ(this->a.InterruptExpected, 0);
  EXPECT_TRUE(this->DataBlocksWritten().empty());
  EXPECT_EQ(this->DiskSectors(disk, 8, 2), before);
}

TYPED_TEST(AtaPath, APolledWriteGivesUpOnADiskThatStaysBusyBetweenBlocks) {
  sim::AtaDisk* disk = this->AddDisk(0);
  this->a.PollDevice[0] = 1;
  Request r = Write(80, 4 * 512);
  const sim::Micros before = this->Now();
  // The disk takes the first block (about 150 microseconds after the command), then hangs busy.
  this->m.machine.clock().scheduleIn(200, [disk] { disk->faults().stayBusy = true; });
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_TIMEOUT);
  const sim::Micros waited = this->Now() - before;
  // One busy wait of about 3 seconds after the first block, not one per pass.
  EXPECT_GE(waited, 20000u * 150u);
  EXPECT_LT(waited, 2u * 20000u * 150u);
  EXPECT_EQ(this->DataBlocksWritten(), std::vector<uint32_t>{256});
  EXPECT_EQ(this->WritesTo(DriverMachine<TypeParam>::DevicePort()),
            (std::vector<uint32_t>{0x0A, 0x08}));
  EXPECT_EQ(this->a.CurrentSrb, nullptr);
  EXPECT_EQ(this->a.WordsLeft, 0u);
  EXPECT_EQ(this->a.InterruptExpected, 0);
}

TYPED_TEST(AtaPath, AChsDiskWithoutAddressableGeometryRefusesTransfersBeforeAnyCommand) {
  this->AddDisk(0);
  this->a.DeviceIdentify[0][49] &= static_cast<USHORT>(~0x0200);
  // No heads or no sectors to divide by; more heads than Device/Head carries; more sectors than
  // the Sector Number register carries.
  const std::pair<unsigned, USHORT> cases[] = {{3, 0}, {6, 0}, {3, 17}, {6, 256}};
  for (auto [word, value] : cases) {
    SCOPED_TRACE(::testing::Message() << "word " << word << " = " << value);
    const USHORT kept = this->a.DeviceIdentify[0][word];
    this->a.DeviceIdentify[0][word] = value;
    Request r = Read(0, 512);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::CommandPort()).empty());
    this->a.DeviceIdentify[0][word] = kept;
  }
}

TYPED_TEST(AtaPath, ABusyDiskRefusesTheTransferBeforeAnyCommand) {
  sim::AtaDisk* disk = this->AddDisk(0);
  disk->faults().stayBusy = true;
  for (bool write : {false, true}) {
    Request r = write ? Write(0, 512) : Read(0, 512);
    this->m.machine.trace().clear();
    const sim::Micros before = this->Now();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_BUSY);
    EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::CommandPort()).empty());
    // The prologue's wait and the transfer's own, each about 3 seconds.
    EXPECT_GE(this->Now() - before, 2u * 20000u * 150u);
  }
}

TYPED_TEST(AtaPath, AZeroLengthTransferCompletesWithoutACommand) {
  this->AddDisk(0);
  for (bool write : {false, true}) {
    Request r = write ? Write(0, 0) : Read(0, 0);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_SUCCESS);
    EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::CommandPort()).empty());
    EXPECT_EQ(this->a.InterruptExpected, 0);
  }
}

TYPED_TEST(AtaPath, ATransferWhoseFlagsDisagreeWithItsCommandIsRefused) {
  sim::AtaDisk* disk = this->AddDisk(0);
  std::vector<uint8_t> before = this->DiskSectors(disk, 0, 1);
  struct Case {
    UCHAR opcode;
    ULONG flags;
  };
  for (Case c : {Case{SCSIOP_READ, SRB_FLAGS_DATA_OUT}, Case{SCSIOP_READ, 0},
                 Case{SCSIOP_WRITE, SRB_FLAGS_DATA_IN}, Case{SCSIOP_WRITE, 0},
                 Case{SCSIOP_WRITE_VERIFY, SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT}}) {
    SCOPED_TRACE(int{c.opcode});
    Request r(c.opcode, 512, c.flags);
    r.data.assign(r.data.size(), 0x5A);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r), SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(this->WritesTo(DriverMachine<TypeParam>::CommandPort()).empty());
    EXPECT_EQ(r.data[0], 0x5A);
  }
  EXPECT_EQ(this->DiskSectors(disk, 0, 1), before);
}

TYPED_TEST(AtaPath, ATransferOfPartSectorsIsRefusedBeforeAnyCommand) {
  sim::AtaDisk* disk = this->AddDisk(0);
  const std::vector<uint8_t> before = this->DiskSectors(disk, 0, 4);
  // The CDB counts the partial sector too.
  this->ExpectRefused({
      {"write of 513 bytes", SCSIOP_WRITE, 0, 513, 2},
      {"read of 100 bytes", SCSIOP_READ, 0, 100, 1},
      {"write and verify of 1000 bytes", SCSIOP_WRITE_VERIFY, 0, 1000, 2},
      {"read of 2047 bytes", SCSIOP_READ, 0, 2047, 4},
  });
  EXPECT_EQ(this->DiskSectors(disk, 0, 4), before);
}

TYPED_TEST(AtaPath, ATransferWhoseLengthDisagreesWithTheCdbBlockCountIsRefused) {
  sim::AtaDisk* disk = this->AddDisk(0);
  const std::vector<uint8_t> before = this->DiskSectors(disk, 0, 16);
  this->ExpectRefused({
      {"write of 0 blocks with 4096 bytes", SCSIOP_WRITE, 0, 4096, 0},
      {"write of 1 block with 4096 bytes", SCSIOP_WRITE, 0, 4096, 1},
      {"write of 16 blocks with 4096 bytes", SCSIOP_WRITE, 0, 4096, 16},
      {"read of 8 blocks with 512 bytes", SCSIOP_READ, 0, 512, 8},
      {"read of 8 blocks without data", SCSIOP_READ, 0, 0, 8},
      {"write of 300 blocks with 300 blocks of data", SCSIOP_WRITE, 0, 300 * 512, 300},
  });
  EXPECT_EQ(this->DiskSectors(disk, 0, 16), before);
}

TYPED_TEST(AtaPath, WriteAndVerifyIsCarriedOutAsAPlainWrite) {
  this->AddDisk(0);
  Request r = Write(3, 512);
  r.srb.Cdb[0] = SCSIOP_WRITE_VERIFY;
  EXPECT_EQ(this->StartDirect(r), SRB_STATUS_PENDING);
  EXPECT_EQ(this->WritesTo(DriverMachine<TypeParam>::CommandPort()),
            std::vector<uint32_t>{kWriteSectors});
  EXPECT_EQ(this->DataBlocksWritten(), std::vector<uint32_t>{256});
}

// ---- Epilogue -----------------------------------------------------------------------------------

TYPED_TEST(AtaPath, APolledAdapterArmsThePollingTimerForEveryStartedCommand) {
  this->AddDisk(0);
  if constexpr (TypeParam::kCardBus) {
    this->a.InterruptState = 0x7F;
  } else {
    this->a.NoInterruptOption = 1;
  }
  auto pollTimers = [&] {
    size_t n = 0;
    for (const sim::Notification& note : this->m.port.notifications()) {
      n += note.type == RequestTimerCall && note.timer == DiskPath<TypeParam>::kPollTimer &&
           note.micros == 1000;
    }
    return n;
  };
  Request done(SCSIOP_TEST_UNIT_READY, 0, 0);  // fixed disk: finished at once
  this->m.port.submit(&done.srb);
  ASSERT_TRUE(this->m.port.runUntilComplete(&done.srb, 1'000'000));
  EXPECT_EQ(pollTimers(), 0u);
  Request r = Read(0, 512);
  this->m.port.submit(&r.srb);
  EXPECT_TRUE(this->m.port.runUntil([&] { return pollTimers() == 1; }, 500));
}

TYPED_TEST(AtaPath, AnAdapterWithInterruptsArmsNoPollingTimer) {
  this->AddDisk(0);
  Request r = Read(0, 512);
  this->m.port.submit(&r.srb);
  this->m.port.runUntil([&] { return this->a.CurrentSrb != nullptr; }, 500);
  ASSERT_EQ(this->a.CurrentSrb, &r.srb);
  for (const sim::Notification& note : this->m.port.notifications()) {
    EXPECT_NE(note.timer, DiskPath<TypeParam>::kPollTimer);
  }
}

// ---- With the interrupt path
// ----------------------------------------------------------------------

TYPED_TEST(AtaPath, WritesAndReadsCompleteThroughTheInterruptPath) {
  struct Case {
    bool lba;
    uint8_t multiple;
    UCHAR method;
  };
  const Case cases[] = {{true, 0, 0}, {false, 0, 1}, {true, 4, 1}, {false, 8, 0}};
  sim::AtaDisk* disk = this->AddDisk(0);
  uint32_t lba = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lba " << c.lba << " multiple " << int{c.multiple}
                                      << " method " << int{c.method});
    USHORT& capabilities = this->a.DeviceIdentify[0][49];
    capabilities = static_cast<USHORT>(c.lba ? capabilities | 0x0200 : capabilities & ~0x0200);
    if (c.multiple != 0) {
      this->SetDiskMultiple(c.multiple);
    } else {
      this->a.MultipleSectors[0] = 0;
    }
    if constexpr (TypeParam::kCardBus) {
      this->a.TransferMethod[0] = c.method;
    }
    Request w = Write(lba, 16 * 512);
    for (size_t i = 0; i < w.data.size(); ++i) {
      w.data[i] = static_cast<uint8_t>(i * 13 + lba);
    }
    this->m.port.submit(&w.srb);
    ASSERT_TRUE(this->m.port.runUntilComplete(&w.srb, 5'000'000));
    EXPECT_EQ(w.srb.SrbStatus, SRB_STATUS_SUCCESS);
    std::vector<uint8_t> onDisk = this->DiskSectors(disk, lba, 16);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), w.data.begin()));
    Request r = Read(lba, 16 * 512);
    this->m.port.submit(&r.srb);
    ASSERT_TRUE(this->m.port.runUntilComplete(&r.srb, 5'000'000));
    EXPECT_EQ(r.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), r.data.begin()));
    lba += 40;
  }
}

TYPED_TEST(AtaPath, RemovableMediaCommandsCompleteThroughTheInterruptPath) {
  sim::AtaDiskConfig config;
  config.removable = true;
  sim::AtaDisk* disk = this->AddDisk(0, config);
  auto run = [&](UCHAR opcode, UCHAR byte4) {
    Request r(opcode, 0, 0);
    r.srb.Cdb[4] = byte4;
    this->m.port.submit(&r.srb);
    EXPECT_TRUE(this->m.port.runUntilComplete(&r.srb, 5'000'000)) << int{opcode};
    return r.srb.SrbStatus;
  };
  EXPECT_EQ(run(SCSIOP_TEST_UNIT_READY, 0), SRB_STATUS_SUCCESS);
  EXPECT_EQ(run(SCSIOP_MEDIUM_REMOVAL, 0x01), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(disk->locked());
  EXPECT_EQ(run(SCSIOP_MEDIUM_REMOVAL, 0x00), SRB_STATUS_SUCCESS);
  EXPECT_FALSE(disk->locked());
  EXPECT_EQ(run(SCSIOP_START_STOP_UNIT, 0x02), SRB_STATUS_SUCCESS);  // stop and eject
  // The medium is gone: the media status fails and the error reaches the error mapping.
  EXPECT_NE(run(SCSIOP_TEST_UNIT_READY, 0), SRB_STATUS_SUCCESS);
  Request capacity(SCSIOP_READ_CAPACITY, 8, SRB_FLAGS_DATA_IN);
  capacity.data.assign(capacity.data.size(), 0xEE);
  this->m.port.submit(&capacity.srb);
  ASSERT_TRUE(this->m.port.runUntilComplete(&capacity.srb, 5'000'000));
  EXPECT_NE(capacity.srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(capacity.data[3], 0xEE);  // no capacity reported
  EXPECT_EQ(this->a.CurrentSrb, nullptr);
}

TYPED_TEST(AtaPath, VerifyCompletesThroughTheInterruptPathAndFindsABadSector) {
  sim::AtaDisk* disk = this->AddDisk(0);
  disk->faults().badBlocks.push_back({.first = 300, .count = 1});
  auto verify = [&](uint32_t lba, uint16_t count) {
    Request r(SCSIOP_VERIFY, 0, 0);
    r.SetBlock(lba);
    r.srb.Cdb[7] = static_cast<UCHAR>(count >> 8);
    r.srb.Cdb[8] = static_cast<UCHAR>(count);
    this->m.port.submit(&r.srb);
    EXPECT_TRUE(this->m.port.runUntilComplete(&r.srb, 5'000'000));
    return r.srb.SrbStatus;
  };
  EXPECT_EQ(verify(100, 64), SRB_STATUS_SUCCESS);
  EXPECT_NE(verify(290, 16), SRB_STATUS_SUCCESS);
}

// ---- CardBus: engine and timing -----------------------------------------------------------------

template <class B>
class CardBusAtaPath : public AtaPath<B> {};
TYPED_TEST_SUITE(CardBusAtaPath, test_support::CardBusCoreBuilds, test_support::CoreBuildNames);

TYPED_TEST(CardBusAtaPath, ProgrammedIoRaisesTheTimingByteAndStopsTheEngine) {
  this->AddDisk(0);
  struct Case {
    UCHAR method;
    UCHAR timing;
    uint32_t written;
  };
  const Case cases[] = {{0, 0x13, 0x15}, {1, 0x44, 0x45}, {0, 0x85, 0x85},
                        {1, 0xD6, 0xD6}, {0, 0x33, 0x35}, {1, 0x23, 0x25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.timing});
    this->a.TimingValue[0] = c.timing;
    Request r = Read(0, 512);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r, c.method), SRB_STATUS_PENDING);
    EXPECT_EQ(this->WritesTo(test_support::kCardBusRegisters + 0x1F),
              std::vector<uint32_t>{c.written});
    EXPECT_EQ(this->WritesTo(test_support::kCardBusRegisters + 0x1D), std::vector<uint32_t>{0});
    EXPECT_EQ(this->WritesTo(test_support::kCardBusRegisters + 0x04), std::vector<uint32_t>{0});
    this->m.machine.clock().advance(100000);
    this->m.machine.io().read8(DriverMachine<TypeParam>::CommandPort());
  }
}

TYPED_TEST(CardBusAtaPath, AFirstBlockIsWrittenInThirtyTwoOrSixteenBitUnitsInsideTheBracket) {
  this->AddDisk(0);
  for (UCHAR method : {UCHAR{0}, UCHAR{1}}) {
    SCOPED_TRACE(int{method});
    Request r = Write(10, 512);
    this->m.machine.trace().clear();
    EXPECT_EQ(this->StartDirect(r, method), SRB_STATUS_PENDING);
    std::vector<sim::TraceEntry> blocks = this->m.machine.trace().at(
        sim::TraceKind::IoWrite, DriverMachine<TypeParam>::CommandBlock());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].width, method == 0 ? 4 : 2);
    EXPECT_EQ(blocks[0].value, method == 0 ? 128u : 256u);
    EXPECT_EQ(this->WritesTo(test_support::kCardBusRegisters + 0x02),
              (std::vector<uint32_t>{0xBB, 0xBA}));
    this->m.machine.clock().advance(100000);
    this->m.machine.io().read8(DriverMachine<TypeParam>::CommandPort());
  }
}

TYPED_TEST(CardBusAtaPath, APolledWriteOfAnEngineDeviceEndsWithTheDiskInterruptsOpen) {
  sim::AtaDisk* disk = this->AddDisk(0);
  this->a.TransferMethod[0] = 4;  // programmed I/O through the bus-master engine
  this->a.PollDevice[0] = 1;
  Request r = Write(60, 4 * 512);
  this->m.port.submit(&r.srb);
  ASSERT_TRUE(this->m.port.runUntilComplete(&r.srb, 5'000'000));
  EXPECT_EQ(r.srb.SrbStatus, SRB_STATUS_SUCCESS);
  // Masked for the first block only: the engine's events and the disk's interrupts carry the rest.
  const std::vector<uint32_t> control = this->WritesTo(DriverMachine<TypeParam>::DevicePort());
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control[0], 0x0Au);
  EXPECT_EQ(control[1], 0x08u);
  std::vector<uint8_t> written = this->DiskSectors(disk, 60, 4);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), r.data.begin()));
}

}  // namespace
}  // namespace pellix
