// HwStartIo of every build, started through the substitute port driver on the simulated machine:
// control functions, the busy refusal, selection time-outs, routing, the device-map rule of the
// Windows NT builds, the transfer-method choice and the interrupt probe of the CardBus builds,
// and the block-length probe before MODE SENSE to an ATAPI device.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "tests/core/driver_machine.h"
#include "tests/support/port_faults.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using Request = sim::ScsiRequest;

// The requests as these tests hand them in: SrbFlags as given, no sense buffer, 30 s time-out.
Request Shaped(Request r, ULONG flags) {
  r.setFlags(flags).setTimeOut(30).withoutSense();
  return r;
}
Request Command(UCHAR target, UCHAR opcode = SCSIOP_TEST_UNIT_READY, ULONG length = 0,
                ULONG flags = 0) {
  std::vector<uint8_t> cdb(opcode >= 0x20 ? 10 : 6, 0);
  cdb[0] = opcode;
  return Shaped(Request(target, std::move(cdb), length, flags), flags);
}
Request Function(UCHAR function, UCHAR target = 0) {
  return Shaped(Request::Function(function, target), 0);
}

class StartIo : public ::testing::Test {
 protected:
  StartIo() : a(m.Start()) {
#if PELLIX_HOST_NT
    PnpInterfaceCreated = 0;  // a later start: the device map is written
#endif
  }

  // No request completed twice, none the port driver does not hold, no other broken rule.
  void TearDown() override {
    test_support::ExpectNoPortFaults(m.port);
  }

  // Hands the request to the port driver and runs the machine until it is completed.
  UCHAR Run(Request& r) {
    m.port.submit(r.srb());
    EXPECT_TRUE(m.port.runUntilComplete(r.srb(), 20'000'000)) << "request never completed";
    return r.srb()->SrbStatus;
  }
  size_t Count(SCSI_NOTIFICATION_TYPE type) {
    size_t n = 0;
    for (const sim::Notification& note : m.port.notifications()) {
      n += note.type == type ? 1 : 0;
    }
    return n;
  }
  LunExtension& LunOf(UCHAR target) {
    return *static_cast<LunExtension*>(m.port.logicalUnit(0, 0, target, 0));
  }
  std::vector<uint32_t> WritesTo(uint32_t port) {
    return m.machine.trace().writesTo(port);
  }
  // Writes the driver made to the task file itself (command and control block).
  size_t TaskFileWrites() {
    using M = DriverMachine;
    size_t n = 0;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      bool command = e.address >= M::CommandBlock() && e.address < M::CommandBlock() + 8;
      n += e.kind == sim::TraceKind::IoWrite && (command || e.address == M::ControlBlock());
    }
    return n;
  }

  DriverMachine m;
  AdapterExtension& a;
};

PELLIX_BUILD_TEST_F(StartIo, UnsupportedFunctionsAreInvalidRequests) {
  const UCHAR functions[] = {SRB_FUNCTION_RESET_DEVICE, SRB_FUNCTION_SHUTDOWN,
                             SRB_FUNCTION_FLUSH,        SRB_FUNCTION_IO_CONTROL,
                             SRB_FUNCTION_CLAIM_DEVICE, 0x99};
  for (UCHAR function : functions) {
    Request r = Function(function);
    EXPECT_EQ(Run(r), SRB_STATUS_INVALID_REQUEST) << int{function};
  }
  EXPECT_EQ(Count(NextRequest), std::size(functions));
  EXPECT_EQ(TaskFileWrites(), 0u);
  EXPECT_EQ(a.CurrentSrb, nullptr);
}

PELLIX_BUILD_TEST_F(StartIo, AbortOnAnIdleAdapterFailsWithoutTouchingTheChannel) {
  a.DevicePresent[0] = 1;
  m.AttachDisk(0);
  Request r = Function(SRB_FUNCTION_ABORT_COMMAND);
  EXPECT_EQ(Run(r), SRB_STATUS_ABORT_FAILED);
  EXPECT_EQ(TaskFileWrites(), 0u);
  EXPECT_TRUE(m.port.completeRequestCalls().empty());
  EXPECT_TRUE(m.port.errorLog().empty());
  EXPECT_EQ(Count(NextRequest), 1u);
}

PELLIX_BUILD_TEST_F(StartIo, AbortWithARequestInProgressResetsTheBusAndEndsThatRequest) {
  Request inProgress = Command(1);
  a.CurrentSrb = inProgress.srb();  // started earlier, waiting for its interrupt
  Request abort = Function(SRB_FUNCTION_ABORT_COMMAND, 0);
  EXPECT_EQ(Run(abort), SRB_STATUS_SUCCESS);
  ASSERT_EQ(m.port.completeRequestCalls().size(), 1u);
  const sim::CompleteRequestCall& call = m.port.completeRequestCalls()[0];
  EXPECT_EQ(call.targetId, 1);
  EXPECT_EQ(call.status, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(a.CurrentSrb, nullptr);
  EXPECT_TRUE(m.port.errorLog().empty());
}

PELLIX_BUILD_TEST_F(StartIo, ResetBusSucceedsWhenTheDiskComesReady) {
  using M = DriverMachine;
  m.ReadyDisk();
  a.DevicePresent[0] = 1;
  Request r = Function(SRB_FUNCTION_RESET_BUS);
  EXPECT_EQ(Run(r), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(m.port.errorLog().empty());
  // The disk was reset: SRST asserted, then released.
  std::vector<uint32_t> control = WritesTo(M::DevicePort());
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control[0], kCardBus ? 0x0Cu : 0x0Eu);
  EXPECT_EQ(control[1], 0x08u);
}

PELLIX_BUILD_TEST_F(StartIo, ResetBusFailureLogsOneInternalAdapterError) {
  sim::AtaDisk* disk = m.ReadyDisk();
  disk->faults().stayBusy = true;
  a.DevicePresent[0] = 1;
  Request r = Function(SRB_FUNCTION_RESET_BUS);
  sim::Micros before = m.machine.clock().now();
  EXPECT_EQ(Run(r), SRB_STATUS_ERROR);
  EXPECT_GE(m.machine.clock().now() - before, 5'000'000u);  // the reset's whole bound
  ASSERT_EQ(m.port.errorLog().size(), 1u);
  const sim::ErrorLogEntry& entry = m.port.errorLog()[0];
  EXPECT_EQ(entry.srb, nullptr);
  EXPECT_EQ(entry.pathId, 0);
  EXPECT_EQ(entry.targetId, 0);
  EXPECT_EQ(entry.lun, 0);
  EXPECT_EQ(entry.errorCode, ULONG{SP_INTERNAL_ADAPTER_ERROR});
  EXPECT_EQ(entry.uniqueId, 0x500u);
  EXPECT_EQ(Count(NextRequest), 1u);
}

PELLIX_BUILD_TEST_F(StartIo, ASecondCommandIsRefusedBusyWithoutNextRequest) {
  Request inProgress = Command(0);
  inProgress.srb()->SrbStatus = SRB_STATUS_PENDING;
  a.CurrentSrb = inProgress.srb();
  a.DevicePresent[0] = 1;
  Request second = Command(0, SCSIOP_READ, 512, SRB_FLAGS_DATA_IN);
  m.port.submit(second.srb());
  m.port.runFor(1000);

  ASSERT_FALSE(m.port.started().empty());
  EXPECT_EQ(m.port.started()[0].srb, second.srb());
  EXPECT_EQ(m.port.started()[0].result, FALSE);
  ASSERT_EQ(Count(RequestComplete), 1u);
  EXPECT_EQ(m.port.notifications()[0].status, SRB_STATUS_BUSY);
  EXPECT_EQ(Count(NextRequest), 0u);
  EXPECT_EQ(a.CurrentSrb, inProgress.srb());
  EXPECT_EQ(inProgress.srb()->SrbStatus, SRB_STATUS_PENDING);
  EXPECT_EQ(TaskFileWrites(), 0u);
}

struct RouteCase {
  const char* what;
  UCHAR target;
  UCHAR pathId;
  bool atapiAt1;
  UCHAR cardBusStatus;
  UCHAR pc16Status;
};

// Targets 0 and 1 exist, target 0 an ATA disk; the paths answer at once (the ATA path finds no
// disk on the machine, the ATAPI path fails), so the status shows the route taken.
PELLIX_BUILD_TEST_F(StartIo, RequestsRouteByTargetOrTimeOutTheSelection) {
  const RouteCase cases[] = {
      {"disk at target 0", 0, 0, false, SRB_STATUS_NO_DEVICE, SRB_STATUS_NO_DEVICE},
      {"nothing at target 1", 1, 0, false, SRB_STATUS_SELECTION_TIMEOUT,
       SRB_STATUS_SELECTION_TIMEOUT},
      // The ATAPI path finds nothing driving the bus of the bare machine.
      {"ATAPI device at target 1", 1, 0, true, SRB_STATUS_NO_DEVICE, SRB_STATUS_NO_DEVICE},
      {"target 2", 2, 0, false, SRB_STATUS_SELECTION_TIMEOUT, SRB_STATUS_SELECTION_TIMEOUT},
      {"target 7", 7, 0, false, SRB_STATUS_SELECTION_TIMEOUT, SRB_STATUS_SELECTION_TIMEOUT},
      // A path the port driver keeps no unit on: the CardBus builds have no LunExtension for
      // it; the 16-bit builds do not look at the path.
      {"path 1", 0, 1, false, SRB_STATUS_SELECTION_TIMEOUT, SRB_STATUS_NO_DEVICE},
  };
  for (const RouteCase& c : cases) {
    a.DevicePresent[0] = 1;
    a.DevicePresent[1] = c.atapiAt1 ? 1 : 0;
    a.DeviceIsAtapi[1] = c.atapiAt1 ? 1 : 0;
    Request r = Command(c.target, SCSIOP_INQUIRY, 36, SRB_FLAGS_DATA_IN);
    r.srb()->PathId = c.pathId;
    EXPECT_EQ(Run(r), kCardBus ? c.cardBusStatus : c.pc16Status) << c.what;
    EXPECT_EQ(a.CurrentSrb, nullptr) << c.what;
  }
}

#if PELLIX_HOST_NT

// ---- Windows NT builds: the device-map entry ----------------------------------------------------

struct DeviceMapCase {
  const char* build;
  ULONG major;
  unsigned calls;  // device-map work items run over three requests
  unsigned versionQueries;
};

class DeviceMap : public StartIo {};

PELLIX_BUILD_TEST_F(DeviceMap, WrittenFromTheFirstRequestToAnExistingTargetAndOnlyOnce) {
  const DeviceMapCase cases[] = {
      {"nt_cardbus", 4, 1, 0}, {"nt_cardbus", 5, 1, 0}, {"nt_pc16", 4, 0, 1},
      {"nt_pc16", 5, 1, 1},    {"nt_pc16", 6, 1, 1},
  };
  const std::string build = kDriverBuild.name;
  for (const DeviceMapCase& c : cases) {
    if (build != c.build) {
      continue;
    }
    DriverMachine m;
    m.kernel.setVersion(c.major, 0, 1381);
    auto& a = m.Start();
    a.DevicePresent[0] = 1;
    Request beyond = Command(3);  // ends before the device-map step
    Request first = Command(0);
    Request second = Command(0);
    for (Request* r : {&beyond, &first, &second}) {
      m.port.submit(r->srb());
      ASSERT_TRUE(m.port.runUntilComplete(r->srb(), 1'000'000));
      if (r == &beyond) {
        EXPECT_EQ(m.kernel.workItemsRun(), 0u) << "NT " << c.major;
        EXPECT_EQ(a.DeviceMapWritten, 0) << "NT " << c.major;
        EXPECT_EQ(m.kernel.versionQueries(), 0u) << "NT " << c.major;
      }
    }
    EXPECT_EQ(m.kernel.workItemsRun(), c.calls) << "NT " << c.major;
    EXPECT_EQ(m.kernel.registry().exists(std::string(sim::nt::NtRegistry::kDeviceMap) +
                                         "\\Scsi\\Scsi Port 0\\Scsi Bus 0\\Initiator Id 255"),
              c.calls != 0)
        << "NT " << c.major;
    EXPECT_EQ(a.DeviceMapWritten, 1) << "NT " << c.major;
    EXPECT_EQ(m.kernel.versionQueries(), c.versionQueries) << "NT " << c.major;
    EXPECT_TRUE(m.port.faults().empty()) << "NT " << c.major;
  }
}

#endif  // PELLIX_HOST_NT

#if PELLIX_BUS_CARDBUS

// ---- CardBus builds: the engine while interrupts are unproven, and the transfer method ----------

class CardBusStartIo : public StartIo {
 protected:
  static constexpr uint32_t kPrdAddress = kCardBusRegisters + 0x08;
  static constexpr uint32_t kPrdLength = kCardBusRegisters + 0x0C;
  static constexpr uint32_t kEngineSelect = kCardBusRegisters + 0x04;
  static constexpr uint32_t kEngineControl = kCardBusRegisters + 0x1D;
};

PELLIX_BUILD_TEST_F(CardBusStartIo, UnprovenInterruptsParkTheEngineForEveryRequest) {
  a.InterruptState = kInterruptsUnknown;
  a.UncachedBufferPhysical = 0x00234560;
  a.WaitStates = 0x20;
  Request invalid = Function(SRB_FUNCTION_SHUTDOWN);
  EXPECT_EQ(Run(invalid), SRB_STATUS_INVALID_REQUEST);
  EXPECT_EQ(WritesTo(kPrdAddress), (std::vector<uint32_t>{0x00234560}));
  EXPECT_EQ(WritesTo(kPrdLength), (std::vector<uint32_t>{0}));
  EXPECT_EQ(WritesTo(kEngineControl), (std::vector<uint32_t>{0x2A}));

  a.InterruptState = kInterruptsArrive;
  m.machine.trace().clear();
  Request again = Function(SRB_FUNCTION_SHUTDOWN);
  Run(again);
  EXPECT_TRUE(WritesTo(kPrdAddress).empty());
  EXPECT_TRUE(WritesTo(kEngineControl).empty());
}

PELLIX_BUILD_TEST_F(CardBusStartIo, UnprovenInterruptsArmTheProbeTimerWhichThenChoosesPolling) {
  a.InterruptState = kInterruptsUnknown;
  a.DevicePresent[0] = 1;
  Request r = Command(0);
  Run(r);
  ASSERT_EQ(m.port.timers().size(), 1u);
  EXPECT_EQ(m.port.timers()[0].routine, &InterruptProbeTimer);
  EXPECT_EQ(m.port.timers()[0].micros, 1000u);
  m.port.runFor(2000);
  EXPECT_TRUE(m.port.timers()[0].firedAt.has_value());
  EXPECT_EQ(a.InterruptState, kInterruptsPolled);

  // Decided: no more probes.
  Request next = Command(0);
  Run(next);
  EXPECT_EQ(m.port.timers().size(), 1u);
}

PELLIX_BUILD_TEST_F(CardBusStartIo, NoProbeTimerOnceInterruptsAreKnownOrForAnAbsentTarget) {
  a.InterruptState = kInterruptsUnknown;
  Request beyond = Command(2);
  Run(beyond);
  EXPECT_TRUE(m.port.timers().empty());
  a.InterruptState = kInterruptsArrive;
  a.DevicePresent[0] = 1;
  Request known = Command(0);
  Run(known);
  EXPECT_TRUE(m.port.timers().empty());
}

struct MethodCase {
  const char* what;
  UCHAR deviceMethod;
  UCHAR interruptState;
  UCHAR opcode;
  ULONG length;
  ULONG flags;
  UCHAR method;        // the request's method
  unsigned stopPairs;  // engine stops written (EngineControl and EngineSelect both 0)
};

PELLIX_BUILD_TEST_F(CardBusStartIo, TransferMethodOfEachRequest) {
  constexpr ULONG in = SRB_FLAGS_DATA_IN;
  constexpr ULONG out = SRB_FLAGS_DATA_OUT;
  const MethodCase cases[] = {
      {"255-byte read, DMA", 3, kInterruptsArrive, SCSIOP_READ, 255, in, 0, 1},
      {"512-byte read, DMA", 3, kInterruptsArrive, SCSIOP_READ, 512, in, 3, 0},
      {"516-byte read, DMA", 3, kInterruptsArrive, SCSIOP_READ, 516, in, 0, 1},
      {"no data, DMA: 3 to 4, then 4 to 0", 3, kInterruptsArrive, SCSIOP_TEST_UNIT_READY, 0, 0, 0,
       1},
      {"no data flags but a length, DMA", 3, kInterruptsArrive, SCSIOP_READ, 512, 0, 4, 0},
      {"READ TOC, DMA", 3, kInterruptsArrive, SCSIOP_READ_TOC, 804, in, 0, 1},
      {"4096-byte write, engine PIO", 4, kInterruptsArrive, SCSIOP_WRITE, 4096, out, 4, 0},
      {"1020-byte write, DMA, polled", 3, kInterruptsPolled, SCSIOP_WRITE, 1020, out, 0, 1},
      {"short read, 16-bit PIO", 1, kInterruptsArrive, SCSIOP_READ, 100, in, 1, 0},
      {"odd read, 16-bit PIO", 1, kInterruptsArrive, SCSIOP_READ, 514, in, 1, 0},
      {"READ TOC, 16-bit PIO", 1, kInterruptsArrive, SCSIOP_READ_TOC, 12, in, 0, 1},
      {"512-byte read, interrupts unproven", 3, kInterruptsUnknown, SCSIOP_READ, 512, in, 0, 1},
      {"short READ TOC, interrupts unproven", 3, kInterruptsUnknown, SCSIOP_READ_TOC, 12, in, 0, 2},
      {"16-bit PIO, interrupts unproven", 1, kInterruptsUnknown, SCSIOP_READ, 512, in, 0, 1},
  };
  for (const MethodCase& c : cases) {
    m.machine.trace().clear();
    a.DevicePresent[0] = 1;
    a.TransferMethod[0] = c.deviceMethod;
    a.InterruptState = c.interruptState;
#if PELLIX_HOST_NT
    a.PioBusMasterActive = 1;
#endif
    Request r = Command(0, c.opcode, c.length, c.flags);
    Run(r);
    EXPECT_EQ(LunOf(0).TransferMethod, c.method) << c.what;
    std::vector<uint32_t> control = WritesTo(kEngineControl);
    if (c.interruptState == kInterruptsUnknown) {
      ASSERT_FALSE(control.empty()) << c.what;
      control.erase(control.begin());  // the parking write
    }
    EXPECT_EQ(control, std::vector<uint32_t>(c.stopPairs, 0)) << c.what;
    EXPECT_EQ(WritesTo(kEngineSelect), std::vector<uint32_t>(c.stopPairs, 0)) << c.what;
    EXPECT_EQ(a.TransferMethod[0], c.deviceMethod) << c.what;  // the device keeps its own
#if PELLIX_HOST_NT
    EXPECT_EQ(a.PioBusMasterActive, 0) << c.what;
#endif
  }
}

#endif  // PELLIX_BUS_CARDBUS

// ---- The block length for an ATAPI device's MODE SENSE ------------------------------------------

struct ProbeCase {
  const char* what;
  UCHAR type;  // IDENTIFY PACKET DEVICE word 0 bits 12:8
  ULONG blockSize;
  std::array<UCHAR, 4> expected;
};

// The polled READ CAPACITY does not succeed yet: every probe takes the default of the type.
PELLIX_BUILD_TEST_F(StartIo, ModeSenseToAnAtapiDeviceProbesTheBlockLength) {
  const ProbeCase cases[] = {
      {"CD-ROM, block size 2048", 0x05, 2048, {0x00, 0x00, 0x08, 0x00}},
      {"CD-ROM, block size 2336 from MODE SELECT", 0x05, 2336, {0x00, 0x00, 0x09, 0x20}},
      {"optical, block size 2048", 0x07, 2048, {0x00, 0x00, 0x08, 0x00}},
      {"tape", 0x01, 2048, {0x00, 0x00, 0x02, 0x00}},
      {"direct access", 0x00, 4096, {0x00, 0x00, 0x02, 0x00}},
  };
  for (const ProbeCase& c : cases) {
    for (UCHAR opcode : {SCSIOP_MODE_SENSE, SCSIOP_MODE_SENSE10}) {
      a.DevicePresent[1] = 1;
      a.DeviceIsAtapi[1] = 1;
      a.DeviceIdentify[1][0] = static_cast<USHORT>(0x8080 | c.type << 8);
      a.BlockSize[1] = c.blockSize;
      for (UCHAR& b : a.BlockLengthBE[1]) {
        b = 0xEE;
      }
      for (UCHAR& b : a.Packet) {
        b = 0xCC;
      }
      Request r = Command(1, opcode, 64, SRB_FLAGS_DATA_IN);
      // Then the ATAPI path, which takes the request's CDB as its packet and finds nothing
      // driving the bus of the bare machine.
      EXPECT_EQ(Run(r), SRB_STATUS_NO_DEVICE) << c.what;
      std::array<UCHAR, 4> got;
      std::copy(std::begin(a.BlockLengthBE[1]), std::end(a.BlockLengthBE[1]), got.begin());
      EXPECT_EQ(got, c.expected) << c.what << ", opcode " << int{opcode};
      EXPECT_EQ(a.Packet[0], opcode) << c.what;
    }
  }
}

PELLIX_BUILD_TEST_F(StartIo, OtherCommandsAndDisksAreNotProbed) {
  a.DevicePresent[0] = 1;
  a.DevicePresent[1] = 1;
  a.DeviceIsAtapi[1] = 1;
  a.DeviceIdentify[1][0] = 0x85C0;
  for (auto& length : a.BlockLengthBE) {
    for (UCHAR& b : length) {
      b = 0xEE;
    }
  }
  Request inquiry = Command(1, SCSIOP_INQUIRY, 36, SRB_FLAGS_DATA_IN);
  Request diskModeSense = Command(0, SCSIOP_MODE_SENSE, 64, SRB_FLAGS_DATA_IN);
  Run(inquiry);
  Run(diskModeSense);
  for (auto& length : a.BlockLengthBE) {
    for (UCHAR b : length) {
      EXPECT_EQ(b, 0xEE);
    }
  }
}

// The rule that turns a READ CAPACITY reply into the block descriptor's length.
struct ReplyCase {
  const char* what;
  UCHAR type;
  ULONG blockSize;
  std::array<UCHAR, 4> reply;  // bytes 4 to 7 of the READ CAPACITY data
  std::array<UCHAR, 4> expected;
};

PELLIX_BUILD_TEST_F(StartIo, ProbedBlockLengthFromAReply) {
  const ReplyCase cases[] = {
      {"optical replying 2048 keeps it", 0x07, 512, {0, 0, 0x08, 0}, {0, 0, 0x08, 0}},
      {"optical replying 512 takes the block size", 0x07, 4096, {0, 0, 0x02, 0}, {0, 0, 0x10, 0}},
      {"CD-ROM replying 2048 takes the block size",
       0x05,
       2336,
       {0, 0, 0x08, 0},
       {0, 0, 0x09, 0x20}},
      {"CD-ROM replying 2352 keeps it", 0x05, 2048, {0, 0, 0x09, 0x30}, {0, 0, 0x09, 0x30}},
      {"tape replying 512 keeps it", 0x01, 2048, {0, 0, 0x02, 0}, {0, 0, 0x02, 0}},
  };
  for (const ReplyCase& c : cases) {
    a.DeviceIdentify[0][0] = static_cast<USHORT>(0x8080 | c.type << 8);
    a.BlockSize[0] = c.blockSize;
    UCHAR* scratch = a.ScratchBuffer;
    std::copy(c.reply.begin(), c.reply.end(), scratch + 4);
    StoreProbedBlockLength(a, 0, TRUE);
    std::array<UCHAR, 4> got;
    std::copy(std::begin(a.BlockLengthBE[0]), std::end(a.BlockLengthBE[0]), got.begin());
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
