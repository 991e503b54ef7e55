// The port driver's start-up: reading the registration by its size field, HwFindAdapter with
// the access ranges, configuration and argument string on a zeroed extension, then
// HwInitialize; the Windows 9x adapter record and packed access ranges; PCI identifier matching.
#include "tests/sim/port/port_fixture.h"

#include <cstring>

#include "sim/nt/substitute_nt_kernel.h"
#include "sim/nt/nt_registry.h"

namespace pellix::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StartUp : public PortTest {};

TEST_F(StartUp, FindAdapterSeesTheOfferThenInitializeRuns) {
  sim::AdapterOffer offer = DefaultOffer();
  offer.systemIoBusNumber = 2;
  offer.busInterruptLevel = 9;
  std::string seenArgument;
  ULONG seenRanges = 0;
  ACCESS_RANGE seenFirst = {};
  ULONG findCallsBefore = 99;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config,
                        PCHAR argument) {
    findCallsBefore = ext->findCalls - 1;  // zeroed before this call
    seenArgument = argument;
    argument[0] = 'D';  // the driver may change the string in place
    seenRanges = config->NumberOfAccessRanges;
    seenFirst = (*config->AccessRanges)[0];
    EXPECT_EQ(config->SystemIoBusNumber, 2u);
    EXPECT_EQ(config->BusInterruptLevel, 9u);
    EXPECT_EQ(config->AdapterInterfaceType, PCIBus);
    EXPECT_EQ(config->MapBuffers, TRUE);
    EXPECT_EQ(config->NeedPhysicalAddresses, TRUE);
  };
  ASSERT_TRUE(Load(offer));

  EXPECT_EQ(status, sim::kPortStatusSuccess);
  ASSERT_EQ(miniport.calls.size(), 2u);
  EXPECT_EQ(miniport.calls[0].entry, "find");
  EXPECT_EQ(miniport.calls[1].entry, "init");
  EXPECT_EQ(findCallsBefore, 0u);
  EXPECT_EQ(seenArgument, "dmabm");
  EXPECT_EQ(bench.port.argumentString(0), "Dmabm");
  EXPECT_EQ(seenRanges, 2u);
  EXPECT_EQ(seenFirst.RangeStart.QuadPart, 0x1000);
  EXPECT_EQ(seenFirst.RangeLength, 32u);
  EXPECT_EQ(seenFirst.RangeInMemory, FALSE);
  EXPECT_EQ(bench.port.again(0), FALSE);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

TEST_F(StartUp, AgainCallsFindAdapterOnAFreshExtensionWithoutAccessRanges) {
  miniport.againAnswers = 2;
  std::vector<MiniportExtension*> extensions;
  std::vector<LONGLONG> firstRanges;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    extensions.push_back(ext);
    firstRanges.push_back((*config->AccessRanges)[0].RangeStart.QuadPart);
  };
  bench.port.offerAdapter(DefaultOffer());
  status = bench.port.load(&TestMiniport::DriverEntry, nullptr, nullptr);

  ASSERT_EQ(bench.port.adapterCount(), 3u);
  EXPECT_THAT(firstRanges, ElementsAre(0x1000, 0, 0));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(extensions[i]->findCalls, 1u);  // each call on an extension of its own
    EXPECT_EQ(bench.port.offerOf(i), 0u);
    EXPECT_TRUE(bench.port.initialized(i));
  }
  EXPECT_EQ(bench.port.again(2), FALSE);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

TEST_F(StartUp, AgainWithoutEndIsCutOffAndReported) {
  miniport.againAnswers = 1000;
  bench.port.offerAdapter(DefaultOffer());
  status = bench.port.load(&TestMiniport::DriverEntry, nullptr, nullptr);
  EXPECT_EQ(bench.port.adapterCount(), sim::PortDriver::kAgainLimit);
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("HwFindAdapter asked to be called again 8 times in a row"));
}

TEST_F(StartUp, AbsentArgumentStringIsNull) {
  sim::AdapterOffer offer = DefaultOffer();
  offer.argumentString.reset();
  PCHAR seen = reinterpret_cast<PCHAR>(1);
  miniport.onFind = [&](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION, PCHAR argument) {
    seen = argument;
  };
  ASSERT_TRUE(Load(offer));
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(bench.port.argumentString(0), std::nullopt);
}

TEST_F(StartUp, AdapterNotFoundIsNeitherInitializedNorGivenRequests) {
  miniport.findResult = SP_RETURN_NOT_FOUND;
  EXPECT_FALSE(Load());
  EXPECT_EQ(status, sim::kPortStatusNoSuchDevice);
  ASSERT_EQ(miniport.calls.size(), 1u);
  EXPECT_EQ(miniport.calls[0].entry, "find");
  bench.port.submit(Request(0));
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("request submitted to an adapter that is not running"));
}

TEST_F(StartUp, InitializeFailureLeavesTheAdapterStopped) {
  miniport.initializeResult = FALSE;
  EXPECT_FALSE(Load());
  EXPECT_EQ(status, sim::kPortStatusNoSuchDevice);
}

// The record is read by its size field; the host's wider layout never decides.
struct SizeCase {
  ULONG size;
  bool registered;      // the adapter was offered at all
  bool adapterControl;  // HwAdapterControl was read
};

class RecordSize : public PortTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RecordSize, DecidesWhetherAdapterControlIsRead) {
  miniport.recordSize = GetParam().size;
  miniport.withAdapterControl = true;  // a pointer is there whatever the size says
  bool started = Load();
  EXPECT_EQ(started, GetParam().registered);
  ASSERT_EQ(bench.port.registrations().size(), 1u);
  EXPECT_EQ(bench.port.registrations()[0].hasAdapterControl(), GetParam().adapterControl);
  if (!GetParam().registered) {
    EXPECT_EQ(status, sim::kPortStatusRevisionMismatch);
    EXPECT_TRUE(miniport.calls.empty());
    return;
  }
  // The Windows NT port driver asks once at start which control types are supported.
  EXPECT_EQ(miniport.callsOf("control").size(), GetParam().adapterControl ? 1u : 0u);
  EXPECT_EQ(bench.port.supportedControlTypes(0).SupportedTypeList[ScsiStopAdapter],
            GetParam().adapterControl ? TRUE : FALSE);
  SCSI_ADAPTER_CONTROL_STATUS result = bench.port.adapterControl(0, ScsiStopAdapter, nullptr);
  EXPECT_EQ(result,
            GetParam().adapterControl ? ScsiAdapterControlSuccess : ScsiAdapterControlUnsuccessful);
  EXPECT_EQ(miniport.callsOf("control").size(), GetParam().adapterControl ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordSize,
                         ::testing::Values(SizeCase{76, true, false}, SizeCase{80, true, true},
                                           SizeCase{64, false, false}));

// Access range layouts: 16-byte entries under Windows NT, packed 13-byte ones under Windows 9x.
class AccessRangeLayout : public PortTest, public ::testing::WithParamInterface<sim::PortFlavour> {
 protected:
  AccessRangeLayout() : PortTest(sim::PortDriver::Settings{.flavour = GetParam()}) {}
};

TEST_P(AccessRangeLayout, SecondEntryStandsWhereThePortDriverLaysItOut) {
  ACCESS_RANGE seen = {};
  miniport.onFind = [&](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    auto* bytes = reinterpret_cast<uint8_t*>(config->AccessRanges);
    if (GetParam() == sim::PortFlavour::Windows9x) {
      auto* packed = reinterpret_cast<W9X_ACCESS_RANGE*>(bytes);
      // The packed record leaves RangeStart unaligned: copied bytewise, not bound by reference.
      std::memcpy(&seen.RangeStart, &packed[1].RangeStart, sizeof seen.RangeStart);
      seen.RangeLength = packed[1].RangeLength;
      seen.RangeInMemory = packed[1].RangeInMemory;
      packed[1].RangeLength = 0x800;  // the driver rewrites what it claims
    } else {
      auto* ranges = reinterpret_cast<ACCESS_RANGE*>(bytes);
      seen = ranges[1];
      ranges[1].RangeLength = 0x800;
    }
  };
  ASSERT_TRUE(Load());
  EXPECT_EQ(seen.RangeStart.QuadPart, 0xD0000);
  EXPECT_EQ(seen.RangeLength, 4096u);
  EXPECT_EQ(seen.RangeInMemory, TRUE);
  std::vector<ACCESS_RANGE> after = bench.port.accessRanges(0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].RangeLength, 0x800u);
  EXPECT_EQ(after[0].RangeStart.QuadPart, 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Flavours, AccessRangeLayout,
                         ::testing::Values(sim::PortFlavour::WindowsNt,
                                           sim::PortFlavour::Windows9x));

class W9xStartUp : public PortTest {
 protected:
  W9xStartUp() : PortTest(sim::PortDriver::Settings{.flavour = sim::PortFlavour::Windows9x}) {}
};

TEST_F(W9xStartUp, ExtensionStandsInsideTheAdapterRecord) {
  sim::AdapterOffer offer = DefaultOffer();
  offer.w9xDevNode = 0x1234;
  USHORT signature = 0;
  ULONG devNode = 0;
  miniport.onFind = [&](MiniportExtension* ext, PPORT_CONFIGURATION_INFORMATION, PCHAR) {
    const W9X_ADAPTER_RECORD* record = W9xAdapterRecordOf(ext);
    signature = record->Signature;
    devNode = record->DevNode;
    // The same bytes at the offsets the port driver's record has.
    const auto* bytes = reinterpret_cast<const uint8_t*>(ext) - 0x8C;
    EXPECT_EQ(bytes[0x12] | bytes[0x13] << 8, 0x4442);
    EXPECT_EQ(bytes[0x18] | bytes[0x19] << 8, 0x1234);
  };
  ASSERT_TRUE(Load(offer));
  EXPECT_EQ(signature, W9X_ADAPTER_RECORD_SIGNATURE);
  EXPECT_EQ(devNode, 0x1234u);
  EXPECT_EQ(bench.port.w9xAdapterRecord(0), W9xAdapterRecordOf(Extension()));
}

TEST_F(W9xStartUp, RecordCanCarryAnotherSignature) {
  sim::AdapterOffer offer = DefaultOffer();
  offer.w9xSignature = 0x1111;
  ASSERT_TRUE(Load(offer));
  EXPECT_EQ(W9xAdapterRecordOf(Extension())->Signature, 0x1111);
}

TEST_F(StartUp, WindowsNtHasNoAdapterRecord) {
  ASSERT_TRUE(Load());
  EXPECT_EQ(bench.port.w9xAdapterRecord(0), nullptr);
}

// With PCI identifiers in the registration, the Windows NT port driver offers only a function
// that carries them.
struct IdCase {
  uint16_t vendor, device;
  bool offered;
};

class PciIdentifiers : public PortTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(PciIdentifiers, OnlyAMatchingFunctionIsOffered) {
  PlainPciFunction function(GetParam().vendor, GetParam().device);
  bench.pci.place({1, 3, 2}, &function);
  miniport.vendorId = "1145";
  miniport.deviceId = "8008";
  sim::AdapterOffer offer = DefaultOffer();
  offer.pciFunction = sim::PciLocation{1, 3, 2};
  ULONG slot = 0;
  ULONG bus = 0;
  miniport.onFind = [&](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    slot = config->SlotNumber;
    bus = config->SystemIoBusNumber;
  };
  EXPECT_EQ(Load(offer), GetParam().offered);
  EXPECT_EQ(miniport.callsOf("find").size(), GetParam().offered ? 1u : 0u);
  EXPECT_EQ(bench.port.registrations()[0].vendorId, "1145");
  if (GetParam().offered) {
    EXPECT_EQ(slot, 3u | 2u << 5);
    EXPECT_EQ(bus, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, PciIdentifiers,
                         ::testing::Values(IdCase{0x1145, 0x8008, true},
                                           IdCase{0x1145, 0x8007, false},
                                           IdCase{0x1180, 0x8008, false}));

// The Windows NT port driver writes each adapter it found into the SCSI device map, where the
// driver later looks for its own port by I/O address.
TEST_F(StartUp, WindowsNtWritesTheDeviceMapOfEachAdapterFound) {
  sim::nt::NtKernel kernel;
  sim::nt::NtKernel::Scope installed(kernel);
  sim::AdapterOffer second = DefaultOffer();
  second.accessRanges[0] = AccessRange(0x2000, 32, false);
  bench.port.offerAdapter(DefaultOffer());
  bench.port.offerAdapter(second);
  bench.port.load(&TestMiniport::DriverEntry, nullptr, nullptr);
  ASSERT_EQ(bench.port.adapterCount(), 2u);
  const std::string scsi = std::string(sim::nt::NtRegistry::kDeviceMap) + "\\Scsi";
  EXPECT_EQ(kernel.registry().dword(scsi + "\\Scsi Port 0", "IOAddress"), 0x1000u);
  EXPECT_EQ(kernel.registry().dword(scsi + "\\Scsi Port 1", "IOAddress"), 0x2000u);
  EXPECT_TRUE(kernel.registry().exists(scsi + "\\Scsi Port 1\\Scsi Bus 0"));
}

// A card that left and came back: the surprise removal ends what the old adapter held or had
// queued, drops its port key and runs nothing of it again; the card that came gets a new
// adapter, started as at load time, and the next port number.
TEST_F(StartUp, RemovedAdapterEndsItsRequestsAndANewOneStartsForTheCardThatCame) {
  sim::nt::NtKernel kernel;
  sim::nt::NtKernel::Scope installed(kernel);
  miniport.recordSize = HW_INITIALIZATION_DATA_SIZE_ADAPTER_CONTROL;
  miniport.withAdapterControl = true;
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK held = Request(0);
  PSCSI_REQUEST_BLOCK queued = Request(1);
  bench.port.submit(held);
  bench.port.submit(queued);
  bench.port.service();
  ASSERT_EQ(bench.port.heldRequests(0), 1u);
  miniport.calls.clear();

  bench.port.removeAdapter(0);
  EXPECT_TRUE(bench.port.removed(0));
  ASSERT_EQ(miniport.calls.size(), 1u);
  EXPECT_EQ(miniport.calls[0].entry, "control");  // the stop it said it supports
  for (PSCSI_REQUEST_BLOCK srb : {held, queued}) {
    ASSERT_NE(bench.port.completionOf(srb), nullptr);
    EXPECT_EQ(bench.port.completionOf(srb)->srbStatus, SRB_STATUS_NO_DEVICE);
    EXPECT_EQ(bench.port.completionOf(srb)->by, sim::CompletedBy::Removed);
  }
  const std::string scsi = std::string(sim::nt::NtRegistry::kDeviceMap) + "\\Scsi";
  EXPECT_FALSE(kernel.registry().exists(scsi + "\\Scsi Port 0"));
  PSCSI_REQUEST_BLOCK late = Request(0);
  bench.port.submit(late);
  ASSERT_NE(bench.port.completionOf(late), nullptr);
  EXPECT_EQ(bench.port.completionOf(late)->srbStatus, SRB_STATUS_NO_DEVICE);

  std::optional<size_t> fresh = bench.port.addAdapter(DefaultOffer());
  ASSERT_EQ(fresh, std::optional<size_t>(1));
  EXPECT_TRUE(bench.port.initialized(1));
  EXPECT_NE(bench.port.extension(1), bench.port.extension(0));
  EXPECT_EQ(miniport.callsOf("find").size(), 1u);
  EXPECT_EQ(miniport.callsOf("init").size(), 1u);
  EXPECT_EQ(kernel.registry().dword(scsi + "\\Scsi Port 1", "IOAddress"), 0x1000u);
  PSCSI_REQUEST_BLOCK served = Request(0);
  sim::SubmitOptions toNew;
  toNew.adapter = 1;
  bench.port.submit(served, toNew);
  bench.port.service();
  EXPECT_EQ(bench.port.heldRequests(1), 1u);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

TEST_F(W9xStartUp, WritesNoDeviceMap) {
  sim::nt::NtKernel kernel;
  sim::nt::NtKernel::Scope installed(kernel);
  ASSERT_TRUE(Load());
  EXPECT_FALSE(kernel.registry().exists(std::string(sim::nt::NtRegistry::kDeviceMap) +
                                        "\\Scsi\\Scsi Port 0"));
}

}  // namespace
}  // namespace pellix::test_support
