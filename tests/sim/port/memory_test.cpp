// Memory and hardware services of the port driver: zeroed extensions, per-request
// SrbExtensions, the uncached extension, physical addresses of contiguous and scattered pages,
// mapped ranges, PCI bus data, the busy wait, the Windows 9x request link and the Windows 9x
// port driver's code details.
#include "tests/sim/port/port_fixture.h"

#include <sys/mman.h>

#include <numeric>

#include "sim/hw/address_token.h"

namespace pellix::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Exercises the memory, mapping, bus-data and timing services that a miniport calls on the port
// driver. The tests place device models and settings on the bench, load the miniport, and make the
// calls either inside its callbacks or directly under a PortDriver::Scope. They then compare
// addresses, bytes seen by the models and the list of faults, where misuse is recorded instead of
// stopping the run. Settings and callbacks that concern HwFindAdapter have to be in place before
// Load, because that entry runs during it.
class Memory : public PortTest {
 protected:
  // Runs `body` inside HwStartIo of one request.
  void InStartIo(PSCSI_REQUEST_BLOCK srb,
                 std::function<void(MiniportExtension*, PSCSI_REQUEST_BLOCK)> body,
                 sim::SubmitOptions options = {}) {
    // Takes its own copy of the body, because the callback stays in the miniport after this helper
    // has returned. What the body captured by reference still has to be alive if another request
    // is started.
    miniport.onStartIo = [body](MiniportExtension* ext, PSCSI_REQUEST_BLOCK request) {
      body(ext, request);
      return TRUE;
    };
    bench.port.submit(srb, options);
    // The request is started here and not left for later, so callers can check what the body
    // recorded as soon as the helper returns.
    bench.port.service();
  }
};

TEST_F(Memory, LogicalUnitExtensionsAreZeroedAndOnePerUnit) {
  miniport.luExtensionSize = 64;
  miniport.onFind = [](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // Two targets on one bus make targets 0 and 1 of bus 0 the valid ones. Target 2 and bus 1, the
    // first values past each limit, must give null.
    config->MaximumNumberOfTargets = 2;
    config->NumberOfBuses = 1;
  };
  ASSERT_TRUE(Load());
  // Puts this port driver in force for ScsiPort calls that the test makes itself, outside any
  // driver entry.
  sim::PortDriver::Scope active(bench.port);
  auto* unit0 = static_cast<uint8_t*>(ScsiPortGetLogicalUnit(Extension(), 0, 0, 0));
  auto* unit1 = static_cast<uint8_t*>(ScsiPortGetLogicalUnit(Extension(), 0, 1, 0));
  ASSERT_NE(unit0, nullptr);
  ASSERT_NE(unit1, nullptr);
  EXPECT_NE(unit0, unit1);
  // Checked before the write below, which would spoil it.
  EXPECT_TRUE(std::all_of(unit0, unit0 + 64, [](uint8_t b) { return b == 0; }));
  unit0[5] = 7;
  // The same unit must give the same memory again, with its contents kept; the 7 written above
  // shows that it is not cleared on lookup.
  EXPECT_EQ(ScsiPortGetLogicalUnit(Extension(), 0, 0, 0), unit0);
  EXPECT_EQ(unit0[5], 7);
  // Outside the targets and buses the adapter reported.
  EXPECT_EQ(ScsiPortGetLogicalUnit(Extension(), 0, 2, 0), nullptr);
  EXPECT_EQ(ScsiPortGetLogicalUnit(Extension(), 1, 0, 0), nullptr);
}

TEST_F(Memory, DeviceExtensionIsZeroed) {
  bool zero = false;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION, PCHAR) {
    // findCalls was incremented by this call; everything else untouched.
    zero = ext->current == nullptr && ext->findCalls == 1 && ext->value == 0;
  };
  ASSERT_TRUE(Load());
  EXPECT_TRUE(zero);
  // The extension is also expected to start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Extension()) % 16, 0u);
}

TEST_F(Memory, EachRequestGetsItsOwnPhysicallyPlacedSrbExtension) {
  // Shifts the SrbExtension off its natural alignment, so that a driver cannot count on an aligned
  // one. The shift shows below as an address that leaves 2 when divided by 8.
  bench.port.settings().srbExtensionMisalign = 2;
  miniport.srbExtensionSize = 152;
  std::vector<void*> seen;
  uint32_t physical = 0;
  ULONG run = 0;
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    seen.push_back(srb->SrbExtension);
    SCSI_PHYSICAL_ADDRESS p = ScsiPortGetPhysicalAddress(ext, nullptr, srb->SrbExtension, &run);
    physical = p.u.LowPart;
    // Asks for the next request without completing the current one. Both are then pending
    // together, which is why their extensions may not share memory.
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  bench.port.submit(Request(0));
  bench.port.submit(Request(1));
  bench.port.service();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[0]) % 8, 2u);
  // The run covers the whole 152 bytes, so the extension is contiguous for a device that reads it
  // by physical address.
  EXPECT_GE(run, 152u);
  // The engine reaches it through physical memory.
  uint8_t pattern[4] = {1, 2, 3, 4};
  // The physical address was overwritten by each start, so it belongs to the second request. The
  // pattern must therefore turn up in seen[1].
  EXPECT_TRUE(bench.memory.dmaToMemory(physical, pattern, sizeof pattern));
  EXPECT_EQ(std::memcmp(seen[1], pattern, 4), 0);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

TEST_F(Memory, NoSrbExtensionWhenNoneIsRequested) {
  miniport.srbExtensionSize = 0;
  ASSERT_TRUE(Load());
  // Starts as a non-null value, so the null expected below can come only from the callback having
  // run.
  void* seen = reinterpret_cast<void*>(1);
  InStartIo(Request(0),
            [&](MiniportExtension*, PSCSI_REQUEST_BLOCK srb) { seen = srb->SrbExtension; });
  EXPECT_EQ(seen, nullptr);
}

// A buffer of 64 KiB starting 512 bytes into a page: the physical runs the driver is told.
struct PlacementCase {
  sim::PagePlacement placement;
  std::vector<ULONG> runs;
};

std::vector<ULONG> ScatteredRuns() {
  // The first page has 4096 - 512 = 3584 bytes left. Fifteen full pages follow and 512 bytes
  // remain for the last one: 3584 + 15 * 4096 + 512 = 65536, in 17 runs.
  std::vector<ULONG> runs = {3584};
  runs.insert(runs.end(), 15, 4096);
  runs.push_back(512);
  return runs;
}

// Adds the parameter to the Memory fixture, which already has the test base class.
class PhysicalRuns : public Memory, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PhysicalRuns, FollowThePagePlacement) {
  ASSERT_TRUE(Load());
  constexpr ULONG kLength = 65536;
  // Two spare pages leave room for rounding up to a page boundary, at most one byte less than a
  // page, and for the 512 bytes added after it.
  std::vector<uint8_t> storage(kLength + 2 * sim::kPageSize);
  auto base = reinterpret_cast<uintptr_t>(storage.data());
  // Rounds up to the next page boundary and then steps 512 bytes into that page. With 4096-byte
  // pages a base of 0x1234 becomes 0x2000 and the buffer starts at 0x2200.
  auto* buffer = reinterpret_cast<uint8_t*>(
      (base + sim::kPageSize - 1) / sim::kPageSize * sim::kPageSize + 512);
  PSCSI_REQUEST_BLOCK srb = Request(0);
  srb->DataBuffer = buffer;
  srb->DataTransferLength = kLength;

  std::vector<ULONG> runs;
  std::vector<uint32_t> starts;
  sim::SubmitOptions options;
  options.placement = GetParam().placement;
  InStartIo(
      srb,
      [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK request) {
        // Walks the buffer as a driver building a scatter list would: ask for a run, note it, go
        // on behind it. The limit of 100 runs keeps a wrong length from making the walk very long.
        for (ULONG offset = 0; offset < kLength && runs.size() < 100;) {
          ULONG length = 0;
          SCSI_PHYSICAL_ADDRESS p =
              ScsiPortGetPhysicalAddress(ext, request, buffer + offset, &length);
          runs.push_back(length);
          starts.push_back(p.u.LowPart);
          // A length of zero would leave the offset where it is and loop on the same address, so
          // it jumps to the end instead.
          offset += length == 0 ? kLength : length;
        }
      },
      options);
  EXPECT_THAT(runs, ElementsAreArray(GetParam().runs));
  EXPECT_EQ(starts[0] % sim::kPageSize, 512u);  // the offset inside the page is kept
  // Every run is reachable at its physical address.
  uint32_t marker = 0xA1B2C3D4;
  // Written through the physical address of the last run and read back through the buffer. With
  // scattered pages that run starts at 65536 - 512 = 65024; with contiguous ones the only run
  // starts at 0.
  EXPECT_TRUE(bench.memory.dmaToMemory(starts.back(), &marker, sizeof marker));
  uint32_t back = 0;
  std::memcpy(&back, buffer + (kLength - runs.back()), sizeof back);
  EXPECT_EQ(back, marker);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Placements, PhysicalRuns,
                         ::testing::Values(PlacementCase{sim::PagePlacement::Contiguous, {65536}},
                                           PlacementCase{sim::PagePlacement::Scattered,
                                                         ScatteredRuns()}));

TEST_F(Memory, PhysicalAddressOutsideTheRequestsBufferIsAFault) {
  ASSERT_TRUE(Load());
  uint8_t elsewhere[16];
  InStartIo(Request(0, 512), [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    // Starts at 1 so that the zero expected below must have been written by the call.
    ULONG length = 1;
    ScsiPortGetPhysicalAddress(ext, srb, elsewhere, &length);
    EXPECT_EQ(length, 0u);
  });
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("ScsiPortGetPhysicalAddress of memory without physical pages"));
}

TEST_F(Memory, DataBufferPagesAreReleasedAtCompletion) {
  ASSERT_TRUE(Load());
  size_t during = 0;
  PSCSI_REQUEST_BLOCK srb = Request(0, 8192);
  InStartIo(srb, [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK request) {
    // Counted before the completion below, while the request still holds its pages.
    during = bench.port.physicalPages().pagesInUse();
    // The completion hands the request back, so the status has to be in place first. Afterwards no
    // page may remain in use and the block's SrbExtension pointer must be cleared.
    request->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, request);
    ScsiPortNotification(NextRequest, ext);
  });
  EXPECT_GE(during, 2u);  // the data pages and the SrbExtension
  EXPECT_EQ(bench.port.physicalPages().pagesInUse(), 0u);
  EXPECT_EQ(srb->SrbExtension, nullptr);
}

// ---- The uncached extension -------------------------------------------------------------------

TEST_F(Memory, UncachedExtensionIsContiguousAndOnlyGrantedInFindAdapter) {
  // Moves the extension 2 bytes off a page boundary, which the page remainder checked below
  // confirms.
  bench.port.settings().uncachedMisalign = 2;
  PVOID uncached = nullptr;
  ULONG run = 0;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // The size of 65684 bytes is more than sixteen pages of 4096, so a single run of that length
    // shows that the pages behind it are physically adjacent.
    uncached = ScsiPortGetUncachedExtension(ext, config, 65684);
    ScsiPortGetPhysicalAddress(ext, nullptr, uncached, &run);
  };
  ASSERT_TRUE(Load());
  ASSERT_NE(uncached, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(uncached) % sim::kPageSize, 2u);
  EXPECT_EQ(run, 65684u);
  EXPECT_EQ(bench.port.uncachedExtension(0), uncached);

  sim::PortDriver::Scope active(bench.port);
  // HwFindAdapter has returned by now, so the same service must give null and record a fault, even
  // for 16 bytes.
  EXPECT_EQ(ScsiPortGetUncachedExtension(Extension(), nullptr, 16), nullptr);
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("ScsiPortGetUncachedExtension outside HwFindAdapter"));
}

TEST_F(Memory, UncachedExtensionCanBeRefused) {
  bench.port.settings().grantUncachedExtension = false;
  // A non-null start value tells a refusal, which returns null, from a callback that never ran.
  PVOID uncached = reinterpret_cast<PVOID>(1);
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    uncached = ScsiPortGetUncachedExtension(ext, config, 4096);
  };
  ASSERT_TRUE(Load());
  EXPECT_EQ(uncached, nullptr);
}

// ---- Mapped ranges and register access --------------------------------------------------------

TEST_F(Memory, MappedRangesReachTheModels) {
  RegisterBlock ports;
  RegisterBlock window;
  // Both models must be mapped before Load, because HwFindAdapter writes to them during it. The
  // port range starts at 0x1000, where the offer's first access range lies.
  bench.io.map(0x1000, 32, &ports);
  bench.memory.mapDevice(0xD0000, 4096, &window);
  PUCHAR ioBase = nullptr;
  PUCHAR memoryBase = nullptr;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // The last argument selects the address space: TRUE maps I/O ports, FALSE maps memory.
    ioBase = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(ext, PCIBus, 0, (*config->AccessRanges)[0].RangeStart, 32, TRUE));
    memoryBase = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
        ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0xD0000), 4096, FALSE));
    ScsiPortWritePortUchar(ioBase + 7, 0xEC);
    // The low byte goes to the lowest address, so 0x80081145 leaves 0x45 at 0x800 and 0x80 at
    // 0x803. The 16-bit read further down returns the lower half, 0x1145.
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(memoryBase + 0x800), 0x80081145);
    USHORT words[2] = {0x1234, 0x5678};
    // The port address does not advance within a buffer write: 0x1234 goes out first and 0x5678
    // replaces it at the same port.
    ScsiPortWritePortBufferUshort(reinterpret_cast<PUSHORT>(ioBase + 0x10), words, 2);
  };
  ASSERT_TRUE(Load());
  ASSERT_NE(ioBase, nullptr);
  EXPECT_EQ(sim::TokenAddress(ioBase), 0x1000u);
  EXPECT_EQ(ports.bytes[7], 0xEC);
  EXPECT_EQ(window.bytes[0x800], 0x45);
  EXPECT_EQ(window.bytes[0x803], 0x80);
  EXPECT_EQ(ports.bytes[0x10], 0x78);  // the last unit went through the one port (low byte kept)

  sim::PortDriver::Scope active(bench.port);
  EXPECT_EQ(ScsiPortReadPortUchar(ioBase + 7), 0xEC);
  EXPECT_EQ(ScsiPortReadRegisterUshort(reinterpret_cast<PUSHORT>(memoryBase + 0x800)), 0x1145);
  ScsiPortFreeDeviceBase(Extension(), memoryBase);
  // Index 1 is the memory window, as it was mapped second. The entry stays in the list and is only
  // marked as freed, so a second release can be recognised and recorded as a fault.
  EXPECT_TRUE(bench.port.deviceBases()[1].freed);
  ScsiPortFreeDeviceBase(Extension(), memoryBase);  // twice
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("ScsiPortFreeDeviceBase of an address that is not mapped"));
}

TEST_F(Memory, ARefusedRangeMapsToNull) {
  // Keyed by the start of the range, and set before Load because the mapping is requested in
  // HwFindAdapter.
  bench.port.refuseMapping(0x1000, true);
  PVOID base = reinterpret_cast<PVOID>(1);
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    base = ScsiPortGetDeviceBase(ext, PCIBus, 0, (*config->AccessRanges)[0].RangeStart, 32, TRUE);
  };
  ASSERT_TRUE(Load());
  EXPECT_EQ(base, nullptr);
}

TEST_F(Memory, PortAccessToAMemoryAddressIsAFault) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  // A memory token passed to a port service is not turned into an access to the window. The read
  // gives 0xFF and the mix-up appears in the fault list.
  EXPECT_EQ(ScsiPortReadPortUchar(static_cast<PUCHAR>(sim::MemoryToken(0xD0000))), 0xFF);
  EXPECT_THAT(bench.port.faults(), ElementsAre("port read of an address that is not an I/O port"));
}

// Host memory at a low address (as a heap mapped low gives it) is memory, never an I/O port.
TEST_F(Memory, HostMemoryAtALowAddressIsNotAPort) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  constexpr size_t kBytes = 4096;
  void* low = nullptr;
  // Tries one address per MiB, from 64 KiB up to 1 GiB, until a page can be had.
  // MAP_FIXED_NOREPLACE makes the attempt fail where something is already mapped, instead of
  // replacing it.
  for (uintptr_t at = 0x10000; at < 0x40000000 && low == nullptr; at += 0x100000) {
    void* p = mmap(reinterpret_cast<void*>(at), kBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED) {
      low = p;
    }
  }
  ASSERT_NE(low, nullptr) << "no free page below 1 GiB";
  auto* bytes = static_cast<UCHAR*>(low);
  bytes[0] = 0x5A;
  bytes[1] = 0xA5;
  EXPECT_FALSE(sim::IsIoToken(low));
  EXPECT_FALSE(sim::IsMemoryToken(low));
  UCHAR copy[2] = {};
  // Copies out of the low page and back into it two bytes further on, so the page serves both as
  // source and as target. Byte 3 then repeats byte 1, 0xA5.
  ScsiPortMoveMemory(copy, low, 2);
  ScsiPortMoveMemory(bytes + 2, copy, 2);
  EXPECT_THAT(copy, ElementsAre(0x5A, 0xA5));
  EXPECT_EQ(bytes[3], 0xA5);
  EXPECT_EQ(ScsiPortReadRegisterUchar(bytes + 1), 0xA5);  // ordinary memory, read as such
  EXPECT_THAT(bench.port.faults(), IsEmpty());
  munmap(low, kBytes);
}

// Tokens keep the port number or physical address in their low 32 bits, as x86 port drivers'
// I/O-port pointers do, and the two kinds never overlap.
TEST(AddressToken, LowBitsAreTheAddressAndTheKindsAreApart) {
  // Includes both ends of the 32-bit range. Address 0 still gives a token that is recognised as
  // I/O, while a null pointer is not one, so the kind must be kept in the bits above the low 32.
  for (uint32_t address : {0u, 0x170u, 0xD000u, 0xD0000u, 0xF8000000u, 0xFFFFFFFFu}) {
    void* io = sim::IoToken(address);
    void* memory = sim::MemoryToken(address);
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(io)), address);
    EXPECT_TRUE(sim::IsIoToken(io));
    EXPECT_FALSE(sim::IsMemoryToken(io));
    EXPECT_TRUE(sim::IsMemoryToken(memory));
    EXPECT_FALSE(sim::IsIoToken(memory));
    EXPECT_EQ(sim::TokenAddress(io), address);
    EXPECT_EQ(sim::TokenAddress(memory), address);
  }
  EXPECT_FALSE(sim::IsIoToken(nullptr));
}

TEST_F(Memory, RegisterBufferOnOrdinaryMemoryCopies) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  UCHAR from[3] = {9, 8, 7};
  UCHAR to[3] = {};
  // Neither address is a token, so the service has to treat both as plain host memory and not look
  // for a device.
  ScsiPortReadRegisterBufferUchar(from, to, 3);
  EXPECT_THAT(to, ElementsAre(9, 8, 7));
}

TEST_F(Memory, StallAdvancesVirtualTimeExactly) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  std::vector<sim::Micros> ran;
  // The event at 1500 falls inside the second stall, which runs from 1000 to 2001000. It must see
  // 1500 on the clock, so a stall has to stop at each event on its way and not jump to its end.
  bench.clock.scheduleAt(1500, [&] { ran.push_back(bench.clock.now()); });
  ScsiPortStallExecution(1000);
  EXPECT_EQ(bench.clock.now(), 1000u);
  ScsiPortStallExecution(2000000);
  EXPECT_EQ(bench.clock.now(), 2001000u);
  EXPECT_THAT(ran, ElementsAre(1500u));  // device events run at their own instant
}

// ---- PCI bus data -----------------------------------------------------------------------------

TEST_F(Memory, BusDataReadsAndWritesConfigurationSpace) {
  PlainPciFunction function(0x1145, 0x8008);
  // Bus 0, device 4, function 1, the same numbers that go into the slot below.
  bench.pci.place({0, 4, 1}, &function);
  // Buses 0 and 1 exist, which makes 2 the first bus number that does not.
  bench.port.settings().pciBusCount = 2;
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  PCI_SLOT_NUMBER slot;
  // Clears the whole value first, so the bits outside the two fields set below are zero.
  slot.u.AsULONG = 0;
  slot.u.bits.DeviceNumber = 4;
  slot.u.bits.FunctionNumber = 1;
  uint8_t config[256];
  EXPECT_EQ(ScsiPortGetBusData(Extension(), PCIConfiguration, 0, slot.u.AsULONG, config, 256),
            256u);
  EXPECT_EQ(config[0] | config[1] << 8, 0x1145);
  EXPECT_EQ(config[2] | config[3] << 8, 0x8008);

  uint8_t latency = 0x20;
  // Writes a single byte at offset 0x0D, and the return value is the number of bytes written. The
  // model's own space is checked, so the write has to reach the device.
  EXPECT_EQ(ScsiPortSetBusDataByOffset(Extension(), PCIConfiguration, 0, slot.u.AsULONG, &latency,
                                       0x0D, 1),
            1u);
  EXPECT_EQ(function.space[0x0D], 0x20);

  // An empty slot shows the invalid vendor identifier; a bus that does not exist reads nothing.
  EXPECT_EQ(ScsiPortGetBusData(Extension(), PCIConfiguration, 0, 5, config, 256), 2u);
  EXPECT_EQ(config[0] | config[1] << 8, 0xFFFF);
  EXPECT_EQ(ScsiPortGetBusData(Extension(), PCIConfiguration, 2, slot.u.AsULONG, config, 256), 0u);
}

// ---- Windows 9x: the request link and the port driver's code ----------------------------------

class W9xMemory : public Memory {
 protected:
  // Chosen in the constructor, so the setting is in place before a test calls Load.
  W9xMemory() { bench.port.settings().flavour = sim::PortFlavour::Windows9x; }
};

TEST_F(W9xMemory, EachRequestIsLinkedToItsRequestRecord) {
  ASSERT_TRUE(Load());
  W9X_REQUEST_RECORD seen = {};
  bool linked = false;
  PSCSI_REQUEST_BLOCK srb = Request(0, 2048, 15);
  InStartIo(srb, [&](MiniportExtension*, PSCSI_REQUEST_BLOCK request) {
    linked = request->W9xRequestLink != nullptr;
    if (linked) {
      // Copied inside the entry, so the checks after it do not depend on how long the record
      // exists.
      seen = *request->W9xRequestLink;
    }
  });
  ASSERT_TRUE(linked);
  // The record repeats what the request was built with: 2048 bytes and a time-out of 15, which
  // appears in both time-out fields.
  EXPECT_EQ(seen.TransferLength, 2048u);
  EXPECT_EQ(seen.FirstTimeOut, 15);
  EXPECT_EQ(seen.SecondTimeOut, 15);
}

TEST_F(W9xMemory, ARequestCanComeWithoutARecordOrWithTheCallersOwn) {
  ASSERT_TRUE(Load());
  std::vector<W9X_REQUEST_RECORD*> links;
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    links.push_back(srb->W9xRequestLink);
    if (srb->W9xRequestLink != nullptr) {
      srb->W9xRequestLink->SecondTimeOut = 60;  // the driver may raise it
    }
    // Lets the second request start while the first is still pending, so that one service call
    // shows both links.
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  W9X_REQUEST_RECORD own = {};
  PSCSI_REQUEST_BLOCK withOwn = Request(1);
  // Set before the submit. The port driver must leave a link that is already there alone, and the
  // 60 stored through it must arrive in the caller's record.
  withOwn->W9xRequestLink = &own;
  sim::SubmitOptions none;
  none.withoutW9xRecord = true;
  bench.port.submit(Request(0), none);
  bench.port.submit(withOwn);
  bench.port.service();
  EXPECT_THAT(links, ElementsAre(nullptr, &own));
  EXPECT_EQ(own.SecondTimeOut, 60);
}

TEST_F(Memory, WindowsNtLeavesTheLinkAlone) {
  ASSERT_TRUE(Load());
  // Starts non-null, so the null below shows that the callback ran and found no link.
  W9X_REQUEST_RECORD* seen = reinterpret_cast<W9X_REQUEST_RECORD*>(1);
  InStartIo(Request(0),
            [&](MiniportExtension*, PSCSI_REQUEST_BLOCK srb) { seen = srb->W9xRequestLink; });
  EXPECT_EQ(seen, nullptr);
}

TEST_F(W9xMemory, ReadRoutineShowsTheCodeBytesOfItsCopyLoop) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  UCHAR code[6] = {};
  // Copies six bytes of the routine, starting at the offset of its copy loop. These are the bytes
  // a driver can compare before it calls into the loop; a later test changes the last of them.
  W9xReadPortRoutineCode(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, code, 6);
  EXPECT_THAT(code, ElementsAre(0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB8));
}

TEST_F(W9xMemory, CopyLoopsPastTheEntriesMove32BitUnits) {
  RegisterBlock window;
  bench.memory.mapDevice(0xD0000, 4096, &window);
  // Fills the window with 1 to 16, so each byte tells its own position. The first unit reads as
  // 0x04030201 and the third, from bytes 9 to 12, as 0x0C0B0A09.
  std::iota(window.bytes.begin(), window.bytes.begin() + 16, uint8_t{1});
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  PVOID windowBase = sim::MemoryToken(0xD0000);
  ULONG in[4] = {};
  // The count is in 32-bit units, not bytes, although the routine's name says Uchar: 3 units move
  // 12 bytes. The fourth element of the array stays zero and shows that the copy stopped there.
  W9xCallPortRoutineAt(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, windowBase, in, 3);
  EXPECT_EQ(in[0], 0x04030201u);
  EXPECT_EQ(in[2], 0x0C0B0A09u);
  EXPECT_EQ(in[3], 0u);  // three units only

  // Two units fill the bytes from 0x100 to 0x107. The low byte of the first, 0xDD, comes first,
  // and the high byte of the second, 0x11, comes last.
  ULONG out[2] = {0xAABBCCDD, 0x11223344};
  W9xCallPortRoutineAt(W9xWriteRegisterBufferUchar, W9X_WRITE_COPY_OFFSET,
                       static_cast<PUCHAR>(windowBase) + 0x100, out, 2);
  EXPECT_EQ(window.bytes[0x100], 0xDD);
  EXPECT_EQ(window.bytes[0x107], 0x11);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

TEST_F(W9xMemory, APortDriverOfAnotherFormHasNoCopyLoopThere) {
  // Changes one byte inside the stretch that the earlier test reads, the sixth from the loop's
  // offset. That single difference is enough for the call below to be refused.
  bench.port.w9xRoutineCode(W9xReadRegisterBufferUchar)[W9X_READ_COPY_OFFSET + 5] = 0x90;
  RegisterBlock window;
  bench.memory.mapDevice(0xD0000, 4096, &window);
  // A non-zero byte in the window, so a copy that took place after all would show in the result.
  window.bytes[0] = 0x5A;
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  UCHAR code[6];
  W9xReadPortRoutineCode(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, code, 6);
  EXPECT_EQ(code[5], 0x90);
  ULONG in[1] = {};
  W9xCallPortRoutineAt(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, sim::MemoryToken(0xD0000),
                       in, 1);
  // The call copies nothing and returns, with the refusal recorded as a fault.
  EXPECT_EQ(in[0], 0u);
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("call into the code of a port driver of another form"));
}

TEST_F(Memory, WindowsNtHasNoWindows9xCode) {
  ASSERT_TRUE(Load());
  sim::PortDriver::Scope active(bench.port);
  ULONG in[1] = {};
  // The plain Memory fixture does not select the Windows 9x port driver, so there is no routine to
  // enter at that offset. The fault text differs from the one for a 9x port driver of another
  // form, which keeps the two cases apart.
  W9xCallPortRoutineAt(W9xReadRegisterBufferUchar, W9X_READ_COPY_OFFSET, sim::MemoryToken(0xD0000),
                       in, 1);
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("call into a Windows 9x port-driver routine under another port driver"));
}

}  // namespace
}  // namespace pellix::test_support
