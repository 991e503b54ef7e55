// The SCSI device-map entry of the Windows NT builds: "Initiator Id 255" under "Scsi Bus 0" of the
// port key whose "IOAddress" is the adapter's register base, written at passive level by a work
// item that the first request queues and later requests queue again until it succeeds; nothing
// on the first start after the PnpInterface key was made, nothing from the 16-bit build under
// Windows NT 4.0; the three marker keys of the late failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench/scsi_request.h"
#include "tests/core/driver_machine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using sim::nt::NtKernel;
using sim::nt::NtRegistry;
using sim::nt::RegistryOp;
using sim::nt::ViolationKind;

const std::string kScsi = std::string(NtRegistry::kDeviceMap) + "\\Scsi";
std::string PortKey(unsigned n) {
  return kScsi + "\\Scsi Port " + std::to_string(n);
}
std::string InitiatorKey(unsigned n) {
  return PortKey(n) + "\\Scsi Bus 0\\Initiator Id 255";
}

// WriteDeviceMapEntry called as the worker thread calls it, on a registry the test prepares.
class DeviceMapEntry : public ::testing::Test {
 protected:
  DeviceMapEntry() { PnpInterfaceCreated = 0; }
  ~DeviceMapEntry() override { PnpInterfaceCreated = 0; }

  NtKernel kernel;
  NtKernel::Scope installed{kernel};
  NtRegistry& registry = kernel.registry();
};

PELLIX_BUILD_TEST_F(DeviceMapEntry, TwoAdaptersEachFindTheirOwnPortKey) {
  registry.addScsiPortKey(0, 0x1F0);  // another adapter's port
  registry.addScsiPortKey(1, 0xD000);
  registry.addScsiPortKey(2, 0xD400);
  EXPECT_TRUE(WriteDeviceMapEntry(0xD400));
  EXPECT_TRUE(registry.exists(InitiatorKey(2)));
  EXPECT_FALSE(registry.exists(InitiatorKey(1)));
  EXPECT_TRUE(WriteDeviceMapEntry(0xD000));
  EXPECT_TRUE(registry.exists(InitiatorKey(1)));
  EXPECT_FALSE(registry.exists(InitiatorKey(0)));
  EXPECT_TRUE(registry.key(InitiatorKey(1))->isVolatile());
  EXPECT_TRUE(registry.key(InitiatorKey(2))->values().empty());
  EXPECT_EQ(registry.openHandles(), 0u) << "every key opened is closed again";
  EXPECT_TRUE(kernel.violations().empty());
}

PELLIX_BUILD_TEST_F(DeviceMapEntry, InitiatorKeyIsCreatedVolatileWithAKernelHandle) {
  registry.addScsiPortKey(0, 0xD000);
  registry.clearCalls();
  ASSERT_TRUE(WriteDeviceMapEntry(0xD000));
  std::vector<sim::nt::RegistryCall> creates = registry.callsTo(RegistryOp::ZwCreateKey);
  ASSERT_EQ(creates.size(), 3u);  // Scsi, Scsi Port 0, Initiator Id 255
  for (const auto& c : creates) {
    EXPECT_EQ(c.options, REG_OPTION_VOLATILE) << c.path;
    EXPECT_NE(c.attributes & OBJ_CASE_INSENSITIVE, 0u) << c.path;
  }
  EXPECT_EQ(creates[2].access, KEY_CREATE_SUB_KEY);
  EXPECT_EQ(creates[2].attributes, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE);
  std::vector<sim::nt::RegistryCall> opens = registry.callsTo(RegistryOp::ZwOpenKey);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].access, KEY_ENUMERATE_SUB_KEYS);
}

PELLIX_BUILD_TEST_F(DeviceMapEntry, PortKeysAreSearchedFromZeroToThirtyOne) {
  // Port 31 is the last one looked at; a key at 32 is never found.
  registry.addScsiPortKey(31, 0xD000);
  registry.addScsiPortKey(32, 0xD400);
  EXPECT_TRUE(WriteDeviceMapEntry(0xD000));
  EXPECT_TRUE(registry.exists(InitiatorKey(31)));
  registry.clearCalls();
  EXPECT_FALSE(WriteDeviceMapEntry(0xD400));
  EXPECT_FALSE(registry.exists(InitiatorKey(32)));
  EXPECT_EQ(registry.callsTo(RegistryOp::RtlQueryRegistryValues).size(), 32u);
  EXPECT_EQ(registry.openHandles(), 0u);
}

PELLIX_BUILD_TEST_F(DeviceMapEntry, NoMatchingAddressCreatesNothing) {
  registry.addScsiPortKey(0, 0x1F0);
  registry.createKey(PortKey(1) + "\\Scsi Bus 0", true);  // a port key without "IOAddress"
  EXPECT_FALSE(WriteDeviceMapEntry(0xD000));
  for (unsigned n : {0u, 1u}) {
    EXPECT_FALSE(registry.exists(InitiatorKey(n)));
  }
  EXPECT_EQ(registry.subkeyNames(NtRegistry::kDeviceMap), std::vector<std::string>{"Scsi"});
  EXPECT_EQ(registry.openHandles(), 0u);
}

PELLIX_BUILD_TEST_F(DeviceMapEntry, NothingWhileThePnpInterfaceKeyIsNew) {
  registry.addScsiPortKey(0, 0xD000);
  registry.clearCalls();
  PnpInterfaceCreated = 1;
  EXPECT_TRUE(WriteDeviceMapEntry(0xD000));
  EXPECT_TRUE(registry.calls().empty());
}

// A late failure leaves its marker key under the device map and answers FALSE; an early one
// (the Scsi key) leaves nothing.
PELLIX_BUILD_TEST_F(DeviceMapEntry, LateFailuresLeaveTheirMarkerKey) {
  struct Case {
    const char* name;
    RegistryOp op;
    std::string path;
    const char* marker;  // null: none
  };
  const Case cases[] = {
      {"Scsi key", RegistryOp::ZwCreateKey, kScsi, nullptr},
      {"port key", RegistryOp::ZwCreateKey, PortKey(0), "ZwCreateKey Fail 1"},
      {"bus key", RegistryOp::ZwOpenKey, PortKey(0) + "\\Scsi Bus 0", "ZwOpenKey Fail"},
      {"initiator key", RegistryOp::ZwCreateKey, InitiatorKey(0), "ZwCreateKey Fail 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtKernel local;
    NtKernel::Scope scope(local);
    local.registry().addScsiPortKey(0, 0xD000);
    local.registry().failCall(c.op, c.path, STATUS_ACCESS_DENIED);
    EXPECT_FALSE(WriteDeviceMapEntry(0xD000));
    EXPECT_FALSE(local.registry().exists(InitiatorKey(0)));
    std::vector<std::string> names = local.registry().subkeyNames(NtRegistry::kDeviceMap);
    std::vector<std::string> expected = {"Scsi"};
    if (c.marker != nullptr) {
      expected.insert(expected.begin(), c.marker);
    }
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(local.registry().openHandles(), 0u);
    // Once the fault is gone the next try writes the entry; the marker stays as it was.
    local.registry().clearFaults();
    EXPECT_TRUE(WriteDeviceMapEntry(0xD000));
    EXPECT_TRUE(local.registry().exists(InitiatorKey(0)));
  }
}

// Requests through the port driver: HwStartIo queues the work, the worker writes the entry at
// passive level, and the registry is never reached from a raised level.
class DeviceMapFromRequests : public ::testing::Test {
 protected:
  DeviceMapFromRequests() { PnpInterfaceCreated = 0; }
  ~DeviceMapFromRequests() override { PnpInterfaceCreated = 0; }

  AdapterExtension& Start(ULONG major) {
    m.kernel.setVersion(major, 0, 1381);
    AdapterExtension& a = m.Start();
    a.DevicePresent[0] = 1;
    return a;
  }
  void Run(UCHAR target) {
    std::vector<uint8_t> cdb(6, 0);
    requests.emplace_back(std::make_unique<sim::ScsiRequest>(target, std::move(cdb), 0, 0));
    sim::ScsiRequest& r = *requests.back();
    r.setTimeOut(30).withoutSense();
    m.port.submit(r.srb());
    ASSERT_TRUE(m.port.runUntilComplete(r.srb(), 1'000'000));
  }
  void TearDown() override {
    EXPECT_EQ(m.kernel.violationCount(ViolationKind::RegistryAbovePassive), 0u);
    EXPECT_TRUE(m.port.faults().empty());
  }

  DriverMachine m;
  std::vector<std::unique_ptr<sim::ScsiRequest>> requests;
};

PELLIX_BUILD_TEST_F(DeviceMapFromRequests, WrittenAtPassiveLevelFromTheFirstRequestOnly) {
  AdapterExtension& a = Start(5);
  const std::string initiator = InitiatorKey(0);  // the port driver's port 0 is this adapter
  ASSERT_TRUE(m.kernel.registry().exists(PortKey(0)));
  Run(3);  // a request beyond the targets ends before the device-map step
  EXPECT_EQ(m.kernel.workItemsQueued(), 0u);
  EXPECT_EQ(a.DeviceMapWritten, 0);
  Run(0);
  EXPECT_EQ(m.kernel.workItemsQueued(), 1u);
  EXPECT_EQ(m.kernel.workItemsRun(), 1u);
  EXPECT_EQ(a.DeviceMapWritten, 1);
  EXPECT_TRUE(m.kernel.registry().exists(initiator));
  for (const auto& call : m.kernel.registry().calls()) {
    EXPECT_EQ(call.irql, PASSIVE_LEVEL);
  }
  m.kernel.registry().clearCalls();
  Run(0);
  EXPECT_EQ(m.kernel.workItemsQueued(), 1u);
  EXPECT_TRUE(m.kernel.registry().calls().empty());
}

PELLIX_BUILD_TEST_F(DeviceMapFromRequests, RetriedOnLaterRequestsUntilThePortKeyIsThere) {
  AdapterExtension& a = Start(5);
  m.kernel.registry().removeKey(PortKey(0));
  Run(0);
  Run(0);
  EXPECT_EQ(m.kernel.workItemsRun(), 2u);
  EXPECT_EQ(a.DeviceMapWritten, 0);
  m.kernel.registry().addScsiPortKey(
      4, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(a.RegisterBase)));
  Run(0);
  EXPECT_EQ(a.DeviceMapWritten, 1);
  EXPECT_TRUE(m.kernel.registry().exists(InitiatorKey(4)));
  Run(0);
  EXPECT_EQ(m.kernel.workItemsRun(), 3u);
}

PELLIX_BUILD_TEST_F(DeviceMapFromRequests, NoneOnTheFirstStartNorFromThe16BitBuildUnderNt4) {
  struct Case {
    ULONG major;
    UCHAR pnpCreated;
    bool written;
  };
  const Case cases[] = {{5, 1, false}, {4, 0, !kPc16}, {6, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "NT " << c.major << " PnpInterfaceCreated " << int(c.pnpCreated));
    DriverMachine local;
    local.kernel.setVersion(c.major, 0, 1381);
    AdapterExtension& a = local.Start();
    a.DevicePresent[0] = 1;
    PnpInterfaceCreated = c.pnpCreated;
    sim::ScsiRequest r(0, std::vector<uint8_t>(6, 0), 0, 0);
    r.setTimeOut(30).withoutSense();
    local.port.submit(r.srb());
    ASSERT_TRUE(local.port.runUntilComplete(r.srb(), 1'000'000));
    EXPECT_EQ(a.DeviceMapWritten, 1);
    EXPECT_EQ(local.kernel.registry().exists(InitiatorKey(0)), c.written);
    EXPECT_EQ(local.kernel.workItemsQueued(), c.written ? 1u : 0u);
    PnpInterfaceCreated = 0;
  }
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
