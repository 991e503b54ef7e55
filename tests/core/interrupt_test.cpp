// The interrupt path of every build on the simulated machine: an ATA disk at device 0 as
// discovery leaves it, each request started by the build's own HwStartIo and AtaStartRequest,
// and the real HwInterrupt, InterruptProbeTimer and PollTimer carrying it to its completion.
// What the disk path never issues but the interrupt path must still end (a sector count or a
// command that does not match the request), and the packets to an ATAPI device, announced with a
// fixed byte-count limit so that the interrupt path's data phases are seen apart from the packet
// path's own choices, come from a command path of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "tests/core/driver_machine.h"
#include "tests/support/port_faults.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr UCHAR kReadSectors = 0x20;
constexpr UCHAR kReadMultiple = 0xC4;
constexpr UCHAR kWriteSectors = 0x30;
constexpr UCHAR kWriteMultiple = 0xC5;
constexpr UCHAR kSetMultiple = 0xC6;
constexpr UCHAR kUnknownCommand = 0x03;  // a code the disk aborts
constexpr ULONG kSector = 512;

// What the test's own command path issues instead of the disk path.
struct IssueSettings {
  int sectorCount = -1;  // -1: from the request's length
  int command = -1;      // -1: the read or write command for MultipleSectors
  // A polled write: only the first block with the command, the rest left to the polled
  // interrupt path (the disk path writes every block of a polled write itself).
  bool firstWriteBlockOnly = false;
  USHORT byteCount = 0x1000;  // ATAPI: byte-count limit announced with PACKET
  bool overrides() const { return sectorCount >= 0 || command >= 0 || firstWriteBlockOnly; }
};

// The HwStartIo the tests register: the build's own HwStartIo, unless the request goes to an
// ATAPI device or the test asks for a command the disk path would not issue; then a command
// path of the test's own loads the request state and the task file as the disk path does (LBA
// addressing, device 0) and leaves the rest to the interrupt path.
struct Issuer {
  using Adapter = AdapterExtension;
  using M = DriverMachine;
  static inline IssueSettings settings;

  static PUCHAR Port(uint32_t port) { return static_cast<PUCHAR>(sim::IoToken(port)); }

  static void WaitForDrq(const Adapter& a) {
    for (int poll = 0; poll < 1000; ++poll) {
      if ((ScsiPortReadPortUchar(TaskFileOf(a).AlternateStatus()) & 0x88) == 0x08) {
        return;
      }
      ScsiPortStallExecution(20);
    }
  }

  // PACKET with the byte-count limit, and the request's CDB as the command packet once the
  // device asks for it.
  static void IssuePacket(Adapter& a, PSCSI_REQUEST_BLOCK srb) {
    const uint32_t cb = M::CommandBlock();
    ScsiPortWritePortUchar(Port(cb + 1), 0);
    ScsiPortWritePortUchar(Port(cb + 4), static_cast<UCHAR>(settings.byteCount));
    ScsiPortWritePortUchar(Port(cb + 5), static_cast<UCHAR>(settings.byteCount >> 8));
    ScsiPortWritePortUchar(Port(cb + 6), 0xA0);
    ScsiPortWritePortUchar(Port(cb + 7), 0xA0);
    if (a.PacketDrqInterrupt[0] != 0) {
      // The device asks for the packet with an interrupt: the interrupt path sends it.
      for (int i = 0; i < 12; ++i) {
        a.Packet[i] = srb->Cdb[i];
      }
      return;
    }
    WaitForDrq(a);
    WriteDataWords(a, reinterpret_cast<PUSHORT>(srb->Cdb), 6);
  }

  static BOOLEAN PELLIX_STDCALL StartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
    auto& a = *static_cast<Adapter*>(extension);
    if (a.DeviceIsAtapi[0] == 0 && !settings.overrides()) {
      return HwStartIo(extension, srb);
    }
    a.CurrentSrb = srb;
#if PELLIX_BUS_CARDBUS
    a.CurrentLun = static_cast<LunExtension*>(
        ScsiPortGetLogicalUnit(&a, srb->PathId, srb->TargetId, srb->Lun));
    a.CurrentLun->TransferMethod = a.TransferMethod[srb->TargetId];
#endif
    a.DataPointer = static_cast<PUCHAR>(srb->DataBuffer);
    a.WordsLeft = srb->DataTransferLength / 2;
    a.InterruptExpected = 1;

    if (a.DeviceIsAtapi[0] != 0) {
      IssuePacket(a, srb);
      return TRUE;
    }
    const bool write = (srb->SrbFlags & SRB_FLAGS_DATA_OUT) != 0;
    const UCHAR mult = a.MultipleSectors[0];
    UCHAR command =
        write ? (mult ? kWriteMultiple : kWriteSectors) : (mult ? kReadMultiple : kReadSectors);
    if (settings.command >= 0) {
      command = static_cast<UCHAR>(settings.command);
    }
    const UCHAR count =
        static_cast<UCHAR>(settings.sectorCount >= 0 ? settings.sectorCount
                                                     : (srb->DataTransferLength + 511) / kSector);
    const uint32_t cb = M::CommandBlock();
    ScsiPortWritePortUchar(Port(cb + 2), count);
    ScsiPortWritePortUchar(Port(cb + 3), srb->Cdb[5]);
    ScsiPortWritePortUchar(Port(cb + 4), srb->Cdb[4]);
    ScsiPortWritePortUchar(Port(cb + 5), srb->Cdb[3]);
    ScsiPortWritePortUchar(Port(cb + 6), static_cast<UCHAR>(0xE0 | (srb->Cdb[2] & 0x0F)));
    ScsiPortWritePortUchar(Port(cb + 7), command);

    if (write) {
      WaitForDrq(a);  // the first block is asked for without an interrupt
      ULONG words = mult != 0 ? mult * 256u : 256u;
      words = words < a.WordsLeft ? words : a.WordsLeft;
      WriteDataWords(a, reinterpret_cast<PUSHORT>(a.DataPointer), words);
      a.WordsLeft -= words;
      a.DataPointer += 2 * words;
    }
#if PELLIX_BUS_CARDBUS
    if (a.InterruptState == kInterruptsPolled) {
      ScsiPortNotification(RequestTimerCall, &a, &PollTimer, 1000);
    }
    if (a.InterruptState == kInterruptsUnknown) {
      ScsiPortNotification(RequestTimerCall, &a, &InterruptProbeTimer, 1000);
    }
#else
    if (a.NoInterruptOption != 0) {
      ScsiPortNotification(RequestTimerCall, &a, &PollTimer, 1000);
    }
#endif
    return TRUE;
  }
};

using Request = sim::ScsiRequest;

// A ten-byte request block as these tests hand it in: the block address in bytes 2-5, SrbFlags
// as given, no sense buffer, a time-out of 120 s.
Request Make(UCHAR opcode, uint32_t lba, ULONG length, ULONG flags) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = opcode;
  Request r(0, std::move(cdb), length, flags);
  r.setBlock(lba).setFlags(flags).setTimeOut(120).withoutSense();
  return r;
}

// READ(10) and WRITE(10) of `sectors` blocks, with a data buffer to match.
Request Read(uint32_t lba, ULONG sectors) {
  Request r = Make(SCSIOP_READ, lba, sectors * kSector, SRB_FLAGS_DATA_IN);
  r.setBlockCount(static_cast<uint16_t>(sectors));
  return r;
}
Request Write(uint32_t lba, ULONG sectors) {
  Request r = Make(SCSIOP_WRITE, lba, sectors * kSector, SRB_FLAGS_DATA_OUT);
  r.setBlockCount(static_cast<uint16_t>(sectors));
  for (size_t i = 0; i < r.data().size(); ++i) {
    r.data()[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 9));
  }
  return r;
}

// The build started with the test's command path, the channel open as discovery leaves it.
class IrqMachine : public ::testing::Test {
 protected:
  using M = DriverMachine;
  using Adapter = AdapterExtension;

  IrqMachine() : a(m.Start(&Issuer::StartIo)) { Issuer::settings = {}; }

  // Device interrupts on, the controller's output open; InterruptState known.
  void OpenChannel() {
    m.Settle();
    a.DevicePresent[0] = 1;
    sim::PortDriver::Scope active(m.port);
    ScsiPortWritePortUchar(Port(M::DevicePort()), 0x08);
#if PELLIX_BUS_CARDBUS
    a.InterruptState = kInterruptsArrive;
    ScsiPortWritePortUchar(Port(kCardBusRegisters + 1), 0x05);
#endif
    m.machine.trace().clear();
  }

  void TearDown() override {
    test_support::ExpectNoPortFaults(m.port);
  }

  static PUCHAR Port(uint32_t port) {
    return static_cast<PUCHAR>(sim::IoToken(port));
  }

  UCHAR Run(Request& r, sim::Micros limit = 200'000'000) {
    m.port.submit(r.srb());
    EXPECT_TRUE(m.port.runUntilComplete(r.srb(), limit)) << "request never completed";
    return r.srb()->SrbStatus;
  }
  size_t Claimed() {
    size_t n = 0;
    for (const sim::InterruptRecord& i : m.port.interrupts()) {
      n += i.claimed ? 1 : 0;
    }
    return n;
  }

  DriverMachine m;
  Adapter& a;
};

// An ATA disk at device 0 whose medium holds a known pattern, identified as discovery leaves it.
class InterruptPath : public IrqMachine {
 protected:
  using M = DriverMachine;

  InterruptPath() {
    disk = m.AttachDisk(0);
    std::vector<uint8_t> image(disk->store().size());
    for (size_t i = 0; i < image.size(); ++i) {
      image[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    }
    disk->store().write(0, image.data(), image.size());
    uint16_t words[kIdentifyWords];
    disk->identify(words);
    for (unsigned i = 0; i < kIdentifyWordsKept; ++i) {
      a.DeviceIdentify[0][i] = words[i];
    }
    OpenChannel();
  }

  // SET MULTIPLE MODE on the disk and the adapter's block size to match.
  void SetMultiple(UCHAR sectors) {
    a.MultipleSectors[0] = sectors;
    if (sectors == 0) {
      return;
    }
    sim::PortDriver::Scope active(m.port);
    ScsiPortWritePortUchar(Port(M::CommandBlock() + 2), sectors);
    ScsiPortWritePortUchar(Port(M::CommandBlock() + 6), 0xA0);
    ScsiPortWritePortUchar(Port(M::CommandBlock() + 7), kSetMultiple);
    WaitNotBusy(TaskFileOf(a).AlternateStatus());
    ScsiPortReadPortUchar(TaskFileOf(a).Status());
    ASSERT_EQ(disk->multipleSetting(), sectors);
    m.machine.trace().clear();
  }

  // Block accesses of the data register: the unit width and count of each.
  std::vector<std::pair<int, uint32_t>> DataBlocks(sim::TraceKind kind) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (e.kind == kind && e.block && e.address == M::CommandBlock()) {
        out.emplace_back(e.width, e.value);
      }
    }
    return out;
  }
  std::vector<uint8_t> Medium(uint32_t lba, ULONG bytes) {
    std::vector<uint8_t> out(bytes);
    disk->store().read(uint64_t{lba} * kSector, out.data(), bytes);
    return out;
  }

  sim::AtaDisk* disk = nullptr;
};

struct BlockCase {
  UCHAR multiple;
  bool poll;
  size_t interrupts;  // claimed for the whole request
  size_t blocks;      // data-register block reads
  uint32_t dwords;    // 32-bit units in each
};

PELLIX_BUILD_TEST_F(InterruptPath, ReadMovesOneBlockPerInterruptOrTheWholeRequestWhenPolled) {
  const BlockCase cases[] = {
      {0, false, 8, 8, 128},   // one sector per interrupt
      {8, false, 1, 1, 1024},  // READ MULTIPLE: the whole request in one block
      {4, false, 2, 2, 512},
      {0, true, 1, 8, 128},  // polled: one interrupt, every block in that call
  };
  uint32_t lba = 16;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "multiple " << int{c.multiple} << " poll " << c.poll);
    SetMultiple(c.multiple);
    a.PollDevice[0] = c.poll ? 1 : 0;
    const size_t before = Claimed();
    m.machine.trace().clear();
    Request r = Read(lba, 8);
    EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
    EXPECT_EQ(Claimed() - before, c.interrupts);
    auto blocks = DataBlocks(sim::TraceKind::IoRead);
    ASSERT_EQ(blocks.size(), c.blocks);
    for (auto [width, units] : blocks) {
      EXPECT_EQ(width, 4);
      EXPECT_EQ(units, c.dwords);
    }
    EXPECT_EQ(r.data(), Medium(lba, 8 * kSector));
    EXPECT_EQ(r.srb()->DataTransferLength, 8 * kSector);
    std::vector<uint32_t> control = m.machine.trace().writesTo(M::DevicePort());
    if (c.poll) {
      EXPECT_EQ(control, (std::vector<uint32_t>{0x0A, 0x08}));
    } else {
      EXPECT_TRUE(control.empty());
    }
    EXPECT_EQ(a.CurrentSrb, nullptr);
    EXPECT_EQ(a.InterruptExpected, 0);
    lba += 8;
  }
}

PELLIX_BUILD_TEST_F(InterruptPath, WriteBlocksFollowTheirInterruptsAndTheStatusPhaseCompletes) {
  struct WriteCase {
    UCHAR multiple;
    bool poll;
    size_t interrupts;
    size_t blocksByInterruptPath;
  };
  const WriteCase cases[] = {
      {0, false, 8, 7},  // 7 data interrupts and the status interrupt
      {8, false, 1, 0},  // the one block went with the command
      {2, false, 4, 3},
      {0, true, 2, 7},  // the first interrupt moves every remaining block
  };
  uint32_t lba = 100;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "multiple " << int{c.multiple} << " poll " << c.poll);
    SetMultiple(c.multiple);
    a.PollDevice[0] = c.poll ? 1 : 0;
    Issuer::settings.firstWriteBlockOnly = c.poll;
    const size_t before = Claimed();
    Request r = Write(lba, 8);
    m.machine.trace().clear();
    EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
    EXPECT_EQ(Claimed() - before, c.interrupts);
    // The first block is the command path's; the rest are the interrupt path's.
    EXPECT_EQ(DataBlocks(sim::TraceKind::IoWrite).size(), 1 + c.blocksByInterruptPath);
    EXPECT_EQ(Medium(lba, 8 * kSector), r.data());
    lba += 8;
  }
}

PELLIX_BUILD_TEST_F(InterruptPath, StatusPhaseWithWordsLeftIsAShortTransfer) {
  // 1044 bytes announced but only two sectors asked of the disk: 10 words are never moved.
  Issuer::settings.sectorCount = 2;
  Request r = Make(SCSIOP_WRITE, 40, 1044, SRB_FLAGS_DATA_OUT);
  for (size_t i = 0; i < r.data().size(); ++i) {
    r.data()[i] = static_cast<uint8_t>(0x5A ^ i);
  }
  EXPECT_EQ(Run(r), SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r.srb()->DataTransferLength, 1024u);
  std::vector<uint8_t> expected(r.data().begin(), r.data().begin() + 1024);
  EXPECT_EQ(Medium(40, 1024), expected);
}

PELLIX_BUILD_TEST_F(InterruptPath, DeviceErrorIsMappedAfterReadingTheErrorRegister) {
  disk->faults().badBlocks.push_back({20, 1, sim::BadBlockRange::Kind::Uncorrectable});
  Request r = Read(18, 4);
  // Uncorrectable data (Error 0x40) is a medium error; without a sense buffer only the status.
  EXPECT_EQ(Run(r), SRB_STATUS_ERROR);
  EXPECT_EQ(r.srb()->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(a.CurrentSrb, nullptr);
  // The error register is read once, by the mapping.
  EXPECT_EQ(m.machine.trace().readsFrom(M::CommandBlock() + 1).size(), 1u);
  // The two good sectors arrived before the error.
  std::vector<uint8_t> good(r.data().begin(), r.data().begin() + 2 * kSector);
  EXPECT_EQ(good, Medium(18, 2 * kSector));
}

PELLIX_BUILD_TEST_F(InterruptPath, AnErrorEndsTheRequestUnlessItIsRequestSense) {
  struct ErrorCase {
    UCHAR opcode;
    UCHAR status;
    size_t errorReads;
    ULONG lengthAfter;
  };
  const ErrorCase cases[] = {
      // The disk aborts the command it does not know (Error 0x04).
      {SCSIOP_TEST_UNIT_READY, SRB_STATUS_ABORTED, 1, 18},
      // REQUEST SENSE is completed by the words moved (none): a short transfer of 0 bytes.
      {SCSIOP_REQUEST_SENSE, SRB_STATUS_DATA_OVERRUN, 0, 0},
  };
  Issuer::settings.command = kUnknownCommand;
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(int{c.opcode});
    m.machine.trace().clear();
    Request r = Make(c.opcode, 0, 18, 0);
    EXPECT_EQ(Run(r), c.status);
    EXPECT_EQ(r.srb()->DataTransferLength, c.lengthAfter);
    EXPECT_EQ(m.machine.trace().readsFrom(M::CommandBlock() + 1).size(), c.errorReads);
  }
}

PELLIX_BUILD_TEST_F(InterruptPath, PolledReadThatTheDeviceEndsEarlyGivesUpWaitingForData) {
  // 1024 bytes announced, one sector asked of the disk: after it no data request ever comes.
  Issuer::settings.sectorCount = 1;
  a.PollDevice[0] = 1;
  Request r = Read(30, 2);
  m.port.submit(r.srb());
  const sim::Micros start = m.machine.clock().now();
  ASSERT_TRUE(m.port.runUntilComplete(r.srb(), 20'000'000));
  const sim::Completion* done = m.port.completionOf(r.srb());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->by, sim::CompletedBy::Driver);
  EXPECT_EQ(done->srbStatus, SRB_STATUS_ERROR);
  // About three seconds of polling, then the device's interrupts are enabled again.
  EXPECT_GE(done->time - start, sim::Micros{3'000'000});
  EXPECT_LT(done->time - start, sim::Micros{4'000'000});
  EXPECT_EQ(m.machine.trace().writesTo(M::DevicePort()), (std::vector<uint32_t>{0x0A, 0x08}));
  std::vector<uint8_t> first(r.data().begin(), r.data().begin() + kSector);
  EXPECT_EQ(first, Medium(30, kSector));
}

PELLIX_BUILD_TEST_F(InterruptPath, PolledWriteThatFailsMidwayEndsAtOnceWithTheError) {
  // The error status of sector 102 is seen (and its interrupt taken) by the polled loop itself.
  disk->faults().badBlocks.push_back({102, 1, sim::BadBlockRange::Kind::IdNotFound});
  a.PollDevice[0] = 1;
  Issuer::settings.firstWriteBlockOnly = true;
  Request w = Write(100, 4);
  m.port.submit(w.srb());
  const sim::Micros start = m.machine.clock().now();
  ASSERT_TRUE(m.port.runUntilComplete(w.srb(), 200'000'000));
  const sim::Completion* done = m.port.completionOf(w.srb());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->by, sim::CompletedBy::Driver);
  EXPECT_EQ(done->srbStatus, SRB_STATUS_ERROR);
  EXPECT_LT(done->time - start, sim::Micros{1'000'000});
  std::vector<uint8_t> good(w.data().begin(), w.data().begin() + 2 * kSector);
  EXPECT_EQ(Medium(100, 2 * kSector), good);
}

PELLIX_BUILD_TEST_F(InterruptPath, DataOfferedToARequestWithoutDirectionStaysOpenWhileDrqHolds) {
  Issuer::settings.command = kReadSectors;
  Request r = Make(SCSIOP_READ, 0, kSector, 0);  // no direction flag
  m.port.submit(r.srb());
  m.port.runFor(2'000'000);
  // Mapped as an error, but the device still asserts DRQ: left for the port driver's time-out.
  EXPECT_FALSE(m.port.completed(r.srb()));
  EXPECT_EQ(a.CurrentSrb, r.srb());
  EXPECT_TRUE(m.port.runUntilComplete(r.srb(), 200'000'000));
  ASSERT_NE(m.port.completionOf(r.srb()), nullptr);
  EXPECT_EQ(m.port.completionOf(r.srb())->srbStatus, SRB_STATUS_BUS_RESET);
}

PELLIX_BUILD_TEST_F(InterruptPath, DeviceBusyForFiftySecondsAtItsInterruptResetsTheBus) {
  Request r = Read(0, 1);
  disk->timing().dataReady = 1000;
  m.port.submit(r.srb());
  m.port.runFor(200);  // command written, the device still preparing its block
  ASSERT_FALSE(m.port.completed(r.srb()));
  disk->faults().stayBusy = true;
  const sim::Micros start = m.machine.clock().now();
  ASSERT_TRUE(m.port.runUntilComplete(r.srb(), 200'000'000));
  const sim::Completion* done = m.port.completionOf(r.srb());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->srbStatus, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(done->by, sim::CompletedBy::CompleteRequest);
  EXPECT_GE(done->time - start, sim::Micros{50'000'000});
  EXPECT_EQ(a.CurrentSrb, nullptr);
}

PELLIX_BUILD_TEST_F(InterruptPath, PolledAdapterCompletesEveryRequestFromThePollTimer) {
  m.machine.setInterruptDelivered(false);
#if PELLIX_BUS_CARDBUS
  a.InterruptState = kInterruptsUnknown;
#else
  a.NoInterruptOption = 1;  // "noint"
#endif
  SetMultiple(4);
  for (uint32_t lba : {0u, 64u, 200u}) {
    SCOPED_TRACE(lba);
    Request r = Read(lba, 8);
    EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
    EXPECT_EQ(r.data(), Medium(lba, 8 * kSector));
    Request w = Write(lba + 8, 8);
    EXPECT_EQ(Run(w), SRB_STATUS_SUCCESS);
    EXPECT_EQ(Medium(lba + 8, 8 * kSector), w.data());
  }
  EXPECT_TRUE(m.port.interrupts().empty());
#if PELLIX_BUS_CARDBUS
  EXPECT_EQ(a.InterruptState, kInterruptsPolled);
#endif
  size_t polls = 0;
  for (const sim::TimerRecord& t : m.port.timers()) {
    if (t.routine == &PollTimer && t.firedAt) {
      EXPECT_EQ(t.micros, 1000u);
      ++polls;
    }
  }
  EXPECT_GE(polls, 6u);
  EXPECT_EQ(m.port.heldRequests(0), 0u);
}

// ---- A packet device asking for data without a byte count --------------------------------------

// A register block of a packet device that keeps DRQ up (status 0x58, interrupt reason 0x58:
// data out with its low bits) with a byte count of 0. After `patience` reads it reads 0xFF, as a
// card pulled out does, so that a loop that never ends on the device still ends on the card.
class ZeroByteCountDevice : public sim::IoTarget {
 public:
  ZeroByteCountDevice(uint32_t byteCountLow, unsigned patience)
      : byteCountLow_(byteCountLow), patience_(patience) {}
  uint32_t ioRead(uint32_t offset, unsigned) override {
    if (++reads_ > patience_) {
      return 0xFF;
    }
    return offset == byteCountLow_ || offset == byteCountLow_ + 1 ? 0x00 : 0x58;
  }
  void ioWrite(uint32_t, unsigned, uint32_t) override {}
  unsigned reads() const { return reads_; }

 private:
  uint32_t byteCountLow_;
  unsigned patience_;
  unsigned reads_ = 0;
};

class ZeroByteCount : public ::testing::Test {
 protected:
  static constexpr uint32_t kPorts = 0xE000;
  ZeroByteCount() : a(m.Start()) {}
  DriverMachine m;
  AdapterExtension& a;
};

// Polled ("poll1"), the data loop would ask such a device again and again without a stall or an
// end; it gives the pass up and leaves the request to the device's next interrupt (or the port
// driver's time-out), as an unpolled phase does.
PELLIX_BUILD_TEST_F(ZeroByteCount, APolledPacketPhaseThatOffersNoWordsDoesNotSpin) {
  constexpr unsigned kPatience = 1'000'000;
  ZeroByteCountDevice device(kCardBus ? 0x14 : 0x04, kPatience);
  ASSERT_TRUE(m.machine.io().map(kPorts, 0x20, &device));
  a.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kPorts));
#if !PELLIX_BUS_CARDBUS
  a.ControlBase = static_cast<PUCHAR>(sim::IoToken(kPorts + 0x10));
#endif
  m.machine.trace().enable(false);
  Request w = Make(SCSIOP_WRITE, 0, 2048, SRB_FLAGS_DATA_OUT);
  w.srb()->TargetId = 1;
  a.DevicePresent[1] = 1;
  a.DeviceIsAtapi[1] = 1;
  a.PollDevice[1] = 1;
  a.CurrentSrb = w.srb();
  a.DataPointer = w.data().data();
  a.WordsLeft = 1024;
  a.InterruptExpected = 1;
#if PELLIX_BUS_CARDBUS
  LunExtension lun{};
  lun.TransferMethod = 0;
  a.CurrentLun = &lun;
#endif
  sim::PortDriver::Scope active(m.port);
  EXPECT_TRUE(ServiceChannel(a));
  EXPECT_LT(device.reads(), 100u) << "the data loop kept asking the device";
  EXPECT_EQ(a.WordsLeft, 1024u);
  EXPECT_EQ(a.CurrentSrb, w.srb());  // still the device's to end
  m.machine.io().unmap(kPorts);
}

// ---- An ATAPI CD-ROM at device 0
// -----------------------------------------------------------------

class AtapiInterrupt : public IrqMachine {
 protected:
  AtapiInterrupt() {
    m.AttachCdrom(0);
    a.DeviceIsAtapi[0] = 1;
    a.DeviceIdentify[0][0] = 0x85C0;  // packet device, CD-ROM, removable
    OpenChannel();
  }
  Request Inquiry(UCHAR allocation, ULONG length) {
    Request r = Make(SCSIOP_INQUIRY, 0, length, SRB_FLAGS_DATA_IN);
    r.srb()->CdbLength = 6;
    r.srb()->Cdb[2] = r.srb()->Cdb[3] = r.srb()->Cdb[5] = 0;
    r.srb()->Cdb[4] = allocation;
    return r;
  }
};

PELLIX_BUILD_TEST_F(AtapiInterrupt, CdRomInquiryIsRewrittenPerBuild) {
  Request r = Inquiry(36, 36);
  ASSERT_EQ(Run(r), SRB_STATUS_SUCCESS);
  // The device answers version 0 and response data format 0x32.
#if PELLIX_HOST_NT
  EXPECT_EQ(r.data()[2], 0x02);
  EXPECT_EQ(r.data()[3], 0x32);  // (0x32 AND 0xF2) OR 0x02
  EXPECT_EQ(a.InquiryFormat[0], 0x02);
#else
  EXPECT_EQ(r.data()[2], 0x02);
  EXPECT_EQ(r.data()[3], 0x02);
#if PELLIX_BUS_CARDBUS
  EXPECT_EQ(a.InquiryFormat[0], 0x32);
#endif
#endif
  EXPECT_EQ(r.data()[0], 0x05);
  EXPECT_EQ(std::string(r.data().begin() + 8, r.data().begin() + 14), "PELLIX");
}

PELLIX_BUILD_TEST_F(AtapiInterrupt, ReplyLongerThanTheBufferIsCutAndOddLengthsKeepTheirLastByte) {
  Request full = Inquiry(36, 36);
  ASSERT_EQ(Run(full), SRB_STATUS_SUCCESS);
  struct Case {
    UCHAR allocation;  // what the device sends
    ULONG length;      // the request's buffer
  };
  for (Case c : {Case{36, 20}, Case{35, 35}, Case{36, 35}, Case{35, 21}}) {
    SCOPED_TRACE(::testing::Message() << int{c.allocation} << " into " << c.length);
    Request r = Inquiry(c.allocation, c.length);
    EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
    EXPECT_EQ(r.srb()->DataTransferLength, c.length);
    EXPECT_EQ(r.data(), std::vector<uint8_t>(full.data().begin(), full.data().begin() + c.length));
  }
}

PELLIX_BUILD_TEST_F(AtapiInterrupt, PacketAskedForByInterruptIsSentFromTheInterruptPath) {
  sim::AtapiConfig config;
  config.packetDrqInterrupt = true;
  auto cd = std::make_unique<sim::AtapiCdrom>(config, std::make_unique<sim::MemoryStore>(1 << 20));
  m.machine.channel().attach(0, std::move(cd));
  m.Settle();
  a.PacketDrqInterrupt[0] = 1;
  m.machine.trace().clear();
  Request r = Inquiry(36, 36);
  ASSERT_EQ(Run(r), SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data()[0], 0x05);
  // Packet, data and status: three interrupts.
  EXPECT_EQ(Claimed(), 3u);
  std::vector<uint32_t> bracket = m.machine.trace().writesTo(M::BracketPort());
  ASSERT_GE(bracket.size(), 4u);
  if constexpr (kCardBus) {
    EXPECT_EQ(std::vector<uint32_t>(bracket.begin(), bracket.begin() + 2),
              (std::vector<uint32_t>{0x03, 0x02}));
  } else {
    // The 16-bit path value twice before the six words, 0x00 after; the interrupt query first.
    EXPECT_EQ(std::vector<uint32_t>(bracket.begin(), bracket.begin() + 4),
              (std::vector<uint32_t>{0xC0, 0x01, 0x01, 0x00}));
  }
}

PELLIX_BUILD_TEST_F(AtapiInterrupt, ShortReplyIsAnOverrunOfTheBytesMoved) {
  Request r = Inquiry(24, 36);  // the device sends 24 of 36 bytes
  EXPECT_EQ(Run(r), SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r.srb()->DataTransferLength, 24u);
}

PELLIX_BUILD_TEST_F(AtapiInterrupt, CdRomCapacityGetsTheStandardBlockLengthInTheNtBuilds) {
  Request r = Make(SCSIOP_READ_CAPACITY, 0, 8, SRB_FLAGS_DATA_IN);
  ASSERT_EQ(Run(r), SRB_STATUS_SUCCESS);
  const std::vector<uint8_t> blockLength = {0x00, 0x00, 0x08, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(r.data().begin() + 4, r.data().end()), blockLength);
  if constexpr (kHostNt) {
    // A capacity whose top bytes are zero is reported as the largest one.
    EXPECT_EQ(std::vector<uint8_t>(r.data().begin(), r.data().begin() + 4),
              (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}));
  } else {
    EXPECT_EQ(r.data()[0], 0x00);
    EXPECT_EQ(r.data()[1], 0x00);
    EXPECT_NE(r.data()[2] | r.data()[3], 0);  // the device's own last block, unchanged
  }
}

// ---- CardBus builds -----------------------------------------------------------------------------

#if PELLIX_BUS_CARDBUS
class CardBusInterrupt : public InterruptPath {};

PELLIX_BUILD_TEST_F(CardBusInterrupt, FirstInterruptSettlesTheInterruptState) {
  a.InterruptState = kInterruptsUnknown;
  Request r = Read(0, 2);
  EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
  EXPECT_EQ(a.InterruptState, kInterruptsArrive);
  EXPECT_EQ(Claimed(), 2u);
  // The probe timer fired after the first interrupt and changed nothing.
  m.port.runFor(5000);
  EXPECT_EQ(a.InterruptState, kInterruptsArrive);
}

PELLIX_BUILD_TEST_F(CardBusInterrupt, MethodOneMovesSixteenBitWords) {
  a.TransferMethod[0] = 1;
  SetMultiple(8);
  Request r = Read(8, 8);
  EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
  auto blocks = DataBlocks(sim::TraceKind::IoRead);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (std::pair<int, uint32_t>{2, 2048}));
  EXPECT_EQ(r.data(), Medium(8, 8 * kSector));
}

PELLIX_BUILD_TEST_F(CardBusInterrupt, EveryBlockIsBracketedAndTheControllerReopenedOnExit) {
  a.ControlImage = 0xB8;
  Request r = Read(0, 2);
  EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
  // Per block: open, close; at completion: close.
  EXPECT_EQ(m.machine.trace().writesTo(kCardBusRegisters + 2),
            (std::vector<uint32_t>{0xBB, 0xBA, 0xBB, 0xBA, 0xBA}));
  // Each interrupt masks the controller and opens it again.
  std::vector<uint32_t> mask = m.machine.trace().writesTo(kCardBusRegisters + 1);
  EXPECT_EQ(mask, (std::vector<uint32_t>{0x00, 0x05, 0x00, 0x05}));
}

PELLIX_BUILD_TEST_F(CardBusInterrupt, InterruptWithoutARequestClearsTheDeviceUnlessTheCardIsGone) {
  const uint32_t base = kCardBusRegisters;
  sim::PortDriver::Scope active(m.port);
  // A stray device interrupt: a command nobody waits for.
  ScsiPortWritePortUchar(Port(M::CommandBlock() + 2), 2);
  ScsiPortWritePortUchar(Port(M::CommandBlock() + 7), kSetMultiple);
  WaitNotBusy(TaskFileOf(a).AlternateStatus());
  ASSERT_EQ(m.machine.cardbus()->controllerStatus() & 0x04, 0x04);
  m.machine.trace().clear();
  EXPECT_TRUE(kDriverBuild.hwInterrupt(&a));
  EXPECT_EQ(m.machine.trace().readsFrom(M::CommandBlock() + 7).size(), 1u);
  EXPECT_EQ(m.machine.trace().writesTo(base + 1), (std::vector<uint32_t>{0x00, 0x05}));
  EXPECT_EQ(m.machine.cardbus()->controllerStatus() & 0x04, 0);

  // Nothing pending: not claimed, the controller reopened.
  m.machine.trace().clear();
  EXPECT_FALSE(kDriverBuild.hwInterrupt(&a));
  EXPECT_EQ(m.machine.trace().writesTo(base + 1), (std::vector<uint32_t>{0x00, 0x05}));

  // The polling timer without a request: the pending device request is cleared, the
  // controller's output opened only when nothing is pending.
  ScsiPortWritePortUchar(Port(M::CommandBlock() + 7), kSetMultiple);
  WaitNotBusy(TaskFileOf(a).AlternateStatus());
  m.machine.trace().clear();
  PollTimer(&a);
  EXPECT_EQ(m.machine.trace().readsFrom(M::CommandBlock() + 7).size(), 1u);
  EXPECT_TRUE(m.machine.trace().writesTo(base + 1).empty());
  m.machine.trace().clear();
  PollTimer(&a);
  EXPECT_EQ(m.machine.trace().writesTo(base + 1), (std::vector<uint32_t>{0x05}));

  // The card gone: not claimed, the controller left masked.
  m.machine.cardbus()->remove();
  m.machine.trace().clear();
  EXPECT_FALSE(kDriverBuild.hwInterrupt(&a));
  EXPECT_EQ(m.machine.trace().writesTo(base + 1), (std::vector<uint32_t>{0x00}));
}

#endif  // PELLIX_BUS_CARDBUS

#if !PELLIX_BUS_CARDBUS

// ---- 16-bit builds ------------------------------------------------------------------------------

class Pc16Interrupt : public InterruptPath {};

PELLIX_BUILD_TEST_F(Pc16Interrupt, InterruptIsTheCardsOnlyWhenCardControlShowsIt) {
  sim::PortDriver::Scope active(m.port);
  // No request: not even the card is asked.
  EXPECT_FALSE(kDriverBuild.hwInterrupt(&a));
  EXPECT_TRUE(m.machine.trace().entries().empty());

  // A request in progress but nothing pending on the card.
  Request r = Read(0, 1);
  a.CurrentSrb = r.srb();
  a.InterruptExpected = 1;
  EXPECT_FALSE(kDriverBuild.hwInterrupt(&a));
  EXPECT_EQ(m.machine.trace().writesTo(M::ControlBlock() + 1), (std::vector<uint32_t>{0xC0}));
  EXPECT_TRUE(m.machine.trace().readsFrom(M::CommandBlock() + 7).empty());
  a.CurrentSrb = nullptr;
}

#endif  // !PELLIX_BUS_CARDBUS

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
