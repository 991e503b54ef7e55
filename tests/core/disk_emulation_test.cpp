// The replies that the disk path of every build builds itself, byte for byte: INQUIRY,
// MODE SENSE(6) and READ CAPACITY from the identification words, their per-build differences,
// buffers shorter than a reply, and the media-status and re-identify path of a removable disk on
// the simulated machine.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_codes.h"
#include "tests/core/driver_machine.h"
#include "tests/support/port_faults.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUntouched = 0xEE;  // what the caller's buffer held before

// IDENTIFY DEVICE words of a disk, as discovery keeps them.
struct Identify {
  std::array<USHORT, 256> w{};

  Identify(uint16_t cylinders, uint16_t heads, uint16_t sectors) {
    w[1] = cylinders;
    w[3] = heads;
    w[6] = sectors;
    Put(23, 4, "1.00");
    Put(27, 20, "PELLIX TEST DISK");
  }
  // ATA string: two characters a word, the first in the high byte, padded with spaces.
  void Put(size_t first, size_t words, const std::string& text) {
    for (size_t i = 0; i < words; ++i) {
      auto at = [&](size_t k) { return k < text.size() ? static_cast<uint8_t>(text[k]) : ' '; };
      w[first + i] = static_cast<USHORT>(at(2 * i) << 8 | at(2 * i + 1));
    }
  }
  Identify& Removable() {
    w[0] |= 0x0080;
    return *this;
  }
  Identify& Lba(uint32_t sectors) {
    w[49] |= 0x0200;
    w[60] = static_cast<USHORT>(sectors);
    w[61] = static_cast<USHORT>(sectors >> 16);
    return *this;
  }
};

Bytes Text(const char* text) {
  return Bytes(text, text + std::char_traits<char>::length(text));
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class DiskEmulation : public ::testing::Test {
 protected:
  // Runs a reply builder over a buffer of `length` bytes that held kUntouched, with room for
  // eight bytes more to show that nothing is written past the end.
  template <class Build>
  Bytes Reply(ULONG length, Build build) {
    Bytes buffer(length + 8, kUntouched);
    build(buffer.data(), length);
    for (size_t i = length; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kUntouched) << "byte " << i << " past the buffer";
    }
    buffer.resize(length);
    return buffer;
  }
  Bytes Inquiry(const Identify& id, ULONG length) {
    return Reply(length, [&](PUCHAR b, ULONG n) { BuildInquiryReply(id.w.data(), b, n); });
  }
  // MODE SENSE(6) with the block count of the last block that READ CAPACITY would report from
  // the same words, as the disk path passes it.
  Bytes ModeSense(const Identify& id, UCHAR allocation, ULONG length) {
    const ULONG last = LastBlock(id);
    return Reply(length, [&](PUCHAR b, ULONG n) {
      BuildModeSenseReply(id.w.data(), last, allocation, b, n);
    });
  }
  ULONG LastBlock(const Identify& id, [[maybe_unused]] bool fdisk95 = false) {
    adapter = {};
    for (unsigned i = 0; i < kIdentifyWordsKept; ++i) {
      adapter.DeviceIdentify[1][i] = id.w[i];
    }
#if PELLIX_HOST_NT
    adapter.Fdisk95Option = fdisk95 ? 1 : 0;  // "95fdisk" exists in the Windows NT builds only
#endif
    return StoredLastBlock(adapter, 1);
  }

  AdapterExtension adapter{};
};

// ---- INQUIRY
// --------------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(DiskEmulation, InquiryOfAFixedDiskCarriesTwentyModelCharactersAndTheRevision) {
  Identify id(1024, 16, 63);
  id.Put(27, 20, "ABCDEFGHIJKLMNOPQRSTUVWX");
  const Bytes expected = Concat({Bytes{0x00, 0x00, 0, 0, 0, 0, 0, 0}, Text("ABCDEFGHIJKLMNOPQRST"),
                                 Text("    "), Text("1.00")});
  EXPECT_EQ(Inquiry(id, 36), expected);
}

PELLIX_BUILD_TEST_F(DiskEmulation, InquiryOfARemovableDiskPerBuild) {
  Identify id(1024, 16, 63);
  id.Removable();
  id.Put(27, 20, "REMOVABLE");
  id.Put(23, 4, "R2.1");
  const uint8_t type = kHostNt ? 0x07 : 0x00;  // optical memory in the NT builds
  const Bytes expected = Concat({Bytes{type, 0x80, 0, 0, 0, 0, 0, 0}, Text("REMOVABLE           "),
                                 Text("    "), Text("R2.1")});
  EXPECT_EQ(Inquiry(id, 36), expected);
}

PELLIX_BUILD_TEST_F(DiskEmulation, AShortInquiryBufferGetsOnlyTheBytesItHolds) {
  Identify id(1024, 16, 63);
  id.Removable();
  const uint8_t type = kHostNt ? 0x07 : 0x00;
  EXPECT_EQ(Inquiry(id, 5), (Bytes{type, 0x80, 0, 0, 0}));
  EXPECT_EQ(Inquiry(id, 10), (Bytes{type, 0x80, 0, 0, 0, 0, 0, 0, 'P', 'E'}));
  EXPECT_EQ(Inquiry(id, 0), Bytes{});
}

PELLIX_BUILD_TEST_F(DiskEmulation, ALongInquiryBufferIsClearedPastTheReply) {
  Identify id(1024, 16, 63);
  Bytes reply = Inquiry(id, 96);
  EXPECT_EQ(Bytes(reply.begin() + 32, reply.begin() + 36), Text("1.00"));
  EXPECT_EQ(Bytes(reply.begin() + 36, reply.end()), Bytes(60, 0));
}

// ---- MODE SENSE(6)
// --------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(DiskEmulation, ModeSenseOfAFixedDiskByteForByte) {
  Identify id(1024, 16, 63);
  Bytes expected(0xC0, 0);
  const std::vector<std::pair<size_t, uint8_t>> named = {
      {0, 0xC0},  {3, 0x08},  {5, 0x0F},  {6, 0xBF},  {7, 0xFF},  {10, 0x02}, {12, 0x81},
      {13, 0x06}, {15, 0x03}, {19, 0xFF}, {20, 0x83}, {21, 0x16}, {23, 0x10}, {31, 0x3F},
      {44, 0x04}, {45, 0x12}, {47, 0x04}, {48, 0x00}, {49, 0x10}};
  for (auto [offset, value] : named) {
    expected[offset] = value;
  }
  EXPECT_EQ(ModeSense(id, 0xC0, 0xC0), expected);
}

PELLIX_BUILD_TEST_F(DiskEmulation, ModeSenseReportsTheGeometryWordsEvenForAnLbaDisk) {
  Identify id(16383, 15, 63);
  id.Lba(20971520);
  Bytes reply = ModeSense(id, 0xFF, 64);
  // The block count is that of READ CAPACITY: the LBA sectors (past 24 bits) in the NT builds,
  // G - 1 in the 9x builds.
  EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 8),
            kHostNt ? (Bytes{0xFF, 0xFF, 0xFF}) : (Bytes{0xEC, 0x3C, 0x4E}));
  EXPECT_EQ(reply[0], 0xFF);
  EXPECT_EQ(reply[23], 15);
  EXPECT_EQ(reply[31], 63);
  EXPECT_EQ(Bytes(reply.begin() + 46, reply.begin() + 50), (Bytes{0x00, 0x3F, 0xFF, 15}));
}

PELLIX_BUILD_TEST_F(DiskEmulation, ModeSenseBlockCountSaturatesAtTwentyFourBitsPerBuild) {
  struct Case {
    const char* name;
    Identify id;
    Bytes nt, w9x;
  };
  const Case cases[] = {
      {"below: the same everywhere",
       Identify(16384, 16, 63),
       {0xFB, 0xFF, 0xFF},
       {0xFB, 0xFF, 0xFF}},
      {"G - 1 = 0xFFFFFF exactly", Identify(16384, 16, 64), {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {"G - 1 = 0x3EFFC0F", Identify(65535, 16, 63), {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {"G - 1 = 0x3EC0C13E", Identify(65535, 255, 63), {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
      // 100 GiB as discovery of the NT builds leaves it: 209715200 / 1008 cylinders cut to 16
      // bits (11442); the 9x builds count G - 1 = 0xAFFCDF, as their READ CAPACITY does.
      {"100 GiB LBA disk, cylinders cut to 16 bits",
       Identify(11442, 16, 63).Lba(209715200),
       {0xFF, 0xFF, 0xFF},
       {0xAF, 0xFC, 0xDF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes reply = ModeSense(c.id, 64, 64);
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 8), kHostNt ? c.nt : c.w9x);
  }
}

PELLIX_BUILD_TEST_F(DiskEmulation, AShortModeSenseBufferDropsTheRestOfTheReply) {
  Identify id(1024, 16, 63);
  EXPECT_EQ(ModeSense(id, 4, 4), (Bytes{4, 0, 0, 8}));
  Bytes reply = ModeSense(id, 20, 20);
  EXPECT_EQ(reply[19], 0xFF);
  EXPECT_EQ(reply[12], 0x81);
}

// ---- READ CAPACITY ------------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(DiskEmulation, LastBlockFromTheStoredIdentificationPerBuild) {
  const uint32_t lba = 20971520;
  const uint32_t geometry = 16383u * 16 * 63;
  struct Case {
    const char* name;
    Identify id;
    bool fdisk95;
    ULONG nt, w9x;
  };
  const std::vector<Case> cases = {
      {"chs disk", Identify(1024, 16, 63), false, 0x000FBFFF, 0x000FBFFF},
      {"lba disk", Identify(16383, 16, 63).Lba(lba), false, lba - 1, geometry - 1},
      {"lba disk, 95fdisk", Identify(16383, 16, 63).Lba(lba), true, 0x00FFFFFF, geometry - 1},
      {"small lba disk, 95fdisk", Identify(1024, 16, 63).Lba(1000000), true, 999999, 1032191},
      {"chs disk past 24 bits, 95fdisk", Identify(65535, 16, 63), true, 0x00FFFFFF, 0x03EFFC0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastBlock(c.id, c.fdisk95), kHostNt ? c.nt : c.w9x);
  }
}

// ---- Through the disk path on the machine -------------------------------------------------------

class EmulatedCommands : public DiskEmulation {
 protected:
  using M = DriverMachine;
  EmulatedCommands() : a(m.Start()) {}

  void TearDown() override { test_support::ExpectNoPortFaults(m.port); }

  sim::AtaDisk* AddDisk(sim::AtaDiskConfig config) {
    auto owned =
        std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(1 << 20));
    sim::AtaDisk* disk = owned.get();
    m.machine.channel().attach(0, std::move(owned));
    m.Settle();
    uint16_t words[256];
    disk->identify(words);
    for (size_t i = 0; i < std::size(a.DeviceIdentify[0]); ++i) {
      a.DeviceIdentify[0][i] = words[i];
    }
    a.DevicePresent[0] = 1;
#if PELLIX_BUS_CARDBUS
    a.InterruptState = kInterruptsArrive;
    a.ControlImage = 0xB8;
#endif
    m.machine.trace().clear();
    return disk;
  }

  struct Run {
    UCHAR status;
    Bytes data;
  };
  Run Start(UCHAR opcode, ULONG length, UCHAR byte4 = 0, UCHAR byte1 = 0, UCHAR byte2 = 0,
            ULONG flags = SRB_FLAGS_DATA_IN) {
    sim::PortDriver::Scope active(m.port);
    SCSI_REQUEST_BLOCK srb{};
    Bytes data(length, kUntouched);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.Cdb[0] = opcode;
    srb.Cdb[1] = byte1;
    srb.Cdb[2] = byte2;
    srb.Cdb[4] = byte4;
    srb.DataBuffer = data.data();
    srb.DataTransferLength = length;
    srb.SrbFlags = flags;
    a.CurrentSrb = &srb;
#if PELLIX_BUS_CARDBUS
    a.CurrentLun = &lun;
#endif
    UCHAR status = AtaStartRequest(a, &srb);
    a.CurrentSrb = nullptr;
    return {status, data};
  }
  // READ CAPACITY of the model's default disk from its identification: the NT builds take the
  // LBA sectors of words 60-61 (the 2048 sectors of its medium), the 9x builds 1024 x 16 x 63.
  static Bytes StoredCapacity() {
    return kHostNt ? Bytes{0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00}
                   : Bytes{0x00, 0x0F, 0xBF, 0xFF, 0x00, 0x00, 0x02, 0x00};
  }
  std::vector<uint32_t> Commands() {
    return m.machine.trace().writesTo(M::CommandPort());
  }

  M m;
  AdapterExtension& a;
  LunExtension lun{};
};

PELLIX_BUILD_TEST_F(EmulatedCommands, InquiryModeSenseAndCapacityOfAFixedDiskNeedNoCommand) {
  AddDisk({});
  auto inquiry = Start(SCSIOP_INQUIRY, 36);
  EXPECT_EQ(inquiry.status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Bytes(inquiry.data.begin() + 8, inquiry.data.begin() + 28),
            Text("PELLIX SIMULATED DIS"));
  auto mode = Start(SCSIOP_MODE_SENSE, 64, 0x40);
  EXPECT_EQ(mode.status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(mode.data[0], 0x40);
  // The same reply whatever page, page control or DBD the CDB asks for.
  for (auto [byte1, byte2] : {std::pair<UCHAR, UCHAR>{0x08, 0x3F}, {0x00, 0x81}, {0x08, 0x04}}) {
    EXPECT_EQ(Start(SCSIOP_MODE_SENSE, 64, 0x40, byte1, byte2).data, mode.data);
  }
  auto capacity = Start(SCSIOP_READ_CAPACITY, 8);
  EXPECT_EQ(capacity.status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(capacity.data, StoredCapacity());
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(a.InterruptExpected, 0);
}

PELLIX_BUILD_TEST_F(EmulatedCommands, AReplyIntoABufferThatIsNotForDataInIsRefused) {
  sim::AtaDiskConfig config;
  config.removable = true;
  AddDisk(config);
  const UCHAR opcodes[] = {SCSIOP_INQUIRY, SCSIOP_MODE_SENSE, SCSIOP_READ_CAPACITY};
  const ULONG lengths[] = {36, 64, 9216};
  for (size_t i = 0; i < std::size(opcodes); ++i) {
    for (ULONG flags : {ULONG{SRB_FLAGS_DATA_OUT}, ULONG{0}}) {
      SCOPED_TRACE(::testing::Message() << "opcode " << int{opcodes[i]} << " flags " << flags);
      auto run = Start(opcodes[i], lengths[i], 0x40, 0, 0, flags);
      EXPECT_EQ(run.status, SRB_STATUS_INVALID_REQUEST);
      EXPECT_EQ(run.data, Bytes(lengths[i], kUntouched));
      EXPECT_TRUE(Commands().empty());
    }
  }
}

PELLIX_BUILD_TEST_F(EmulatedCommands, ARemovableDiskIsAskedForItsMediumAndIdentifiedAgain) {
  using M = DriverMachine;
  sim::AtaDiskConfig config;
  config.removable = true;
  sim::AtaDisk* disk = AddDisk(config);
  // What discovery kept is stale: another medium was in the drive.
  a.DeviceIdentify[0][1] = 10;
  auto capacity = Start(SCSIOP_READ_CAPACITY, 8);
  EXPECT_EQ(capacity.status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{0xDA, 0xEC}));
  uint16_t words[256];
  disk->identify(words);
  const uint32_t current = uint32_t{words[58]} << 16 | words[57];
  ASSERT_NE(current, 0u);
  const uint32_t last = current - 1;
  EXPECT_EQ(capacity.data, (Bytes{uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8),
                                  uint8_t(last), 0x00, 0x00, 0x02, 0x00}));
  // The fresh words, with the geometry as discovery derives it: the NT builds count the
  // cylinders of the LBA sectors (2048 / (16 x 63)), the 9x builds those of the product.
  words[1] = kHostNt ? 2 : 1024;
  for (size_t i = 0; i < std::size(a.DeviceIdentify[0]); ++i) {
    EXPECT_EQ(a.DeviceIdentify[0][i], words[i]) << "word " << i;
  }
  // The 256 words came through the data port inside its bracket.
  const std::vector<uint32_t> bracket = m.machine.trace().writesTo(M::BracketPort());
  EXPECT_EQ(bracket,
            kCardBus ? (std::vector<uint32_t>{0xBB, 0xBA}) : (std::vector<uint32_t>{0x01, 0x00}));
  EXPECT_EQ(a.InterruptExpected, 0);
}

PELLIX_BUILD_TEST_F(EmulatedCommands, TheReidentificationKeepsTheLogicalGeometryTheDiskRunsWith) {
  using M = DriverMachine;
  struct Case {
    const char* name;
    uint16_t heads, sectors;  // reported
    bool pc98;
    uint16_t logicalHeads, logicalSectors;
    uint32_t block;  // a block whose place differs between the two geometries
  };
  const Case cases[] = {
      {"7 heads, 53 sectors become 14 and 52", 7, 53, false, 14, 52, 100},
      {"15 heads, 53 sectors become 15 and 52", 15, 53, false, 15, 52, 60},
      {"PC-98: 16 heads, 63 sectors become 8 and 17", 16, 63, true, 8, 17, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::AtaDiskConfig config;
    config.removable = true;
    config.lba = false;
    config.cylinders = 40;
    config.heads = c.heads;
    config.sectorsPerTrack = c.sectors;
    sim::AtaDisk* disk = AddDisk(config);
    const uint32_t capacity = uint32_t{config.cylinders} * c.heads * c.sectors;
    // As discovery leaves it: the logical geometry in the kept words, and the disk given it
    // with INITIALIZE DEVICE PARAMETERS.
    // The machine is a PC-98 for this case only.
    struct Pc98Guard {
      explicit Pc98Guard(bool on) { Pc98Machine = on ? 1 : 0; }
      ~Pc98Guard() { Pc98Machine = 0; }
    } pc98(c.pc98);
    a.DeviceIdentify[0][1] = static_cast<USHORT>(capacity / (c.logicalHeads * c.logicalSectors));
    a.DeviceIdentify[0][3] = c.logicalHeads;
    a.DeviceIdentify[0][6] = c.logicalSectors;
    m.machine.io().write8(M::DeviceHeadPort(), static_cast<uint8_t>(c.logicalHeads - 1));
    m.machine.io().write8(M::CommandBlock() + 2, static_cast<uint8_t>(c.logicalSectors));
    m.machine.io().write8(M::CommandPort(), 0x91);
    m.machine.clock().advance(1000);
    m.machine.io().read8(M::CommandPort());
    const std::array<USHORT, 3> logical = {a.DeviceIdentify[0][1], a.DeviceIdentify[0][3],
                                           a.DeviceIdentify[0][6]};

    EXPECT_EQ(Start(SCSIOP_READ_CAPACITY, 8).status, SRB_STATUS_SUCCESS);
    EXPECT_EQ((std::array<USHORT, 3>{a.DeviceIdentify[0][1], a.DeviceIdentify[0][3],
                                     a.DeviceIdentify[0][6]}),
              logical);

    // A one-block write by cylinder/head/sector lands on the block it names.
    SCSI_REQUEST_BLOCK srb{};
    Bytes data(512, 0x3C);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.Cdb[0] = SCSIOP_WRITE;
    srb.Cdb[4] = static_cast<UCHAR>(c.block >> 8);
    srb.Cdb[5] = static_cast<UCHAR>(c.block);
    srb.Cdb[8] = 1;
    srb.DataBuffer = data.data();
    srb.DataTransferLength = 512;
    srb.SrbFlags = SRB_FLAGS_DATA_OUT;
    {
      sim::PortDriver::Scope active(m.port);
      a.CurrentSrb = &srb;
#if PELLIX_BUS_CARDBUS
      a.CurrentLun = &lun;
#endif
      EXPECT_EQ(AtaStartRequest(a, &srb), SRB_STATUS_PENDING);
      a.CurrentSrb = nullptr;
    }
    m.machine.clock().advance(1000);
    Bytes onDisk(512);
    ASSERT_TRUE(disk->store().read(uint64_t{c.block} * 512, onDisk.data(), onDisk.size()));
    EXPECT_EQ(onDisk, data);
    m.machine.io().read8(M::CommandPort());
  }
}

PELLIX_BUILD_TEST_F(EmulatedCommands,
                    ARemovableDiskWithoutMediumLeavesTheCapacityToTheInterruptPath) {
  sim::AtaDiskConfig config;
  config.removable = true;
  sim::AtaDisk* disk = AddDisk(config);
  disk->faults().noMedium = true;
  auto capacity = Start(SCSIOP_READ_CAPACITY, 8);
  EXPECT_EQ(capacity.status, SRB_STATUS_PENDING);
  EXPECT_EQ(a.InterruptExpected, 1);
  EXPECT_EQ(Commands(), std::vector<uint32_t>{0xDA});
  EXPECT_EQ(capacity.data, Bytes(8, kUntouched));
}

PELLIX_BUILD_TEST_F(EmulatedCommands, ARemovableDiskThatDoesNotIdentifyKeepsTheStoredCapacity) {
  sim::AtaDiskConfig config;
  config.removable = true;
  sim::AtaDisk* disk = AddDisk(config);
  disk->faults().identifyNeverDrq = true;
  const sim::Micros before = m.machine.clock().now();
  auto capacity = Start(SCSIOP_READ_CAPACITY, 8);
  const sim::Micros waited = m.machine.clock().now() - before;
  EXPECT_EQ(capacity.status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{0xDA, 0xEC}));
  EXPECT_EQ(capacity.data, StoredCapacity());
  // 1000 polls of the identify wait, each 200 microseconds apart while the disk is idle.
  EXPECT_GE(waited, 1000u * 200u);
  EXPECT_LT(waited, 1000u * 200u + 50000u);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
