// The Windows 9x substitute's registry and configuration manager, called through the platform
// routines as the drivers call them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/w9x_services.h"
#include "sim/win9x/win9x_services.h"

namespace pellix::sim::w9x {
namespace {

// Each fixture test builds a fresh simulated system, adds the registry keys or device nodes it
// needs, and calls the platform's registry and configuration manager routines on it. Results are
// checked twice: in what the routine returns and in what the system recorded, either stored values
// or its log of calls. Registry keys, device nodes and injected failures all live in that one
// object, so nothing carries over between tests. The last test runs without the fixture, to show
// what a call does when no system stands behind it.
constexpr char kBridgeKey[] =
    "Enum\\PCI\\VEN_1180&DEV_0478&SUBSYS_00000000&REV_80\\BUS_00&DEV_0A&FUNC_00";
constexpr char kCardKey[] = "Enum\\PCI\\VEN_1145&DEV_8008&SUBSYS_00000000&REV_01\\BUS_02&DEV_00";

// The order of the two members matters: the scope refers to the system, so it is built after it
// and destroyed before it.
class Win9xTest : public ::testing::Test {
 protected:
  Win9xServices system;
  Win9xServices::Scope installed{system};
};

TEST_F(Win9xTest, OpenSetAndCloseAKeyBelowTheMachineRoot) {
  system.registry().ensure("System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000");
  // The spelling differs in case from the key created above, so the open succeeds only if key
  // names are matched without regard to case.
  char path[] = "system\\CurrentControlSet\\Services\\Class\\scsiadapter\\0000";
  HKEY key = 0;
  ASSERT_EQ(_RegOpenKey(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(system.openKeys(), 1u);
  BYTE mode[2] = {0x42, 0x20};
  char name[] = "StatXferMode";
  EXPECT_EQ(_RegSetValueEx(key, name, 0, REG_BINARY, mode, sizeof mode), ERROR_SUCCESS);
  EXPECT_EQ(_RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(system.openKeys(), 0u);
  EXPECT_EQ(_RegCloseKey(key), ERROR_BADKEY);  // already closed

  auto data = system.valueData("System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000",
                               "statxfermode");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, (std::vector<uint8_t>{0x42, 0x20}));
  EXPECT_EQ(
      system.value("System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000", "StatXferMode")
          ->type,
      REG_BINARY);
  // Four entries, because the second close is logged although it failed. The open is logged with
  // the caller's spelling of the path, the write with the spelling under which the key was
  // created.
  const auto& calls = system.registryCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, RegistryOp::Open);
  EXPECT_EQ(calls[0].path, path);
  EXPECT_EQ(calls[1].op, RegistryOp::SetValue);
  EXPECT_EQ(calls[1].path, "System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000");
  EXPECT_EQ(calls[1].valueName, "StatXferMode");
  EXPECT_EQ(calls[2].op, RegistryOp::Close);
}

TEST_F(Win9xTest, OpeningDoesNotCreateAndFailuresAreInjectedPerOperation) {
  char missing[] = "System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0001";
  // A marker value: a failed open must leave the caller's handle as it was.
  HKEY key = 0xABCD;
  EXPECT_EQ(_RegOpenKey(HKEY_LOCAL_MACHINE, missing, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, 0xABCDu);
  EXPECT_EQ(system.registry().find(missing), nullptr);
  EXPECT_EQ(_RegOpenKey(0x1234, missing, &key), ERROR_BADKEY);

  char present[] = "System\\CurrentControlSet\\Services\\Class";
  // The last argument limits the failure to one call: the first write returns 1016 and stores
  // nothing, the second goes through on the same handle.
  system.failRegistry(RegistryOp::SetValue, "", 1016, 1);
  ASSERT_EQ(_RegOpenKey(HKEY_LOCAL_MACHINE, present, &key), ERROR_SUCCESS);
  BYTE one = 1;
  char first[] = "StatDeviceMode";
  char second[] = "StatDmaMode";
  EXPECT_EQ(_RegSetValueEx(key, first, 0, REG_BINARY, &one, 1), 1016);
  EXPECT_EQ(_RegSetValueEx(key, second, 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
  EXPECT_EQ(system.value(present, first), nullptr);
  EXPECT_NE(system.value(present, second), nullptr);
  EXPECT_EQ(_RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Win9xTest, DeviceNodesKnowTheirParentsAndHardwareKeys) {
  DEVNODE bridge = system.addDevNode(system.rootDevNode(), kBridgeKey);
  DEVNODE card = system.addDevNode(bridge, kCardKey);

  DEVNODE parent = 0;
  ASSERT_EQ(_CONFIGMG_Get_Parent(&parent, card, 0), CR_SUCCESS);
  EXPECT_EQ(parent, bridge);
  ASSERT_EQ(_CONFIGMG_Get_Parent(&parent, bridge, 0), CR_SUCCESS);
  EXPECT_EQ(parent, system.rootDevNode());
  // The root is a valid node without a parent, which gives a different error from a handle that
  // names no node.
  EXPECT_EQ(_CONFIGMG_Get_Parent(&parent, system.rootDevNode(), 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(_CONFIGMG_Get_Parent(&parent, 0x7777, 0), CR_INVALID_DEVNODE);

  char name[0x80];
  // With the buffer filled with nonzero bytes, the string compares equal only if the call writes
  // the terminating zero itself.
  std::memset(name, 0xCC, sizeof name);
  ASSERT_EQ(_CONFIGMG_Get_DevNode_Key(bridge, nullptr, name, sizeof name, CM_REGISTRY_HARDWARE),
            CR_SUCCESS);
  EXPECT_STREQ(name, kBridgeKey);
  char tiny[16];
  EXPECT_EQ(_CONFIGMG_Get_DevNode_Key(bridge, nullptr, tiny, sizeof tiny, CM_REGISTRY_HARDWARE),
            CR_BUFFER_SMALL);

  // The failure is tied to the service and the node together, so the same query on the bridge
  // still succeeds.
  system.failConfig(ConfigService::GetParent, card, CR_FAILURE);
  EXPECT_EQ(_CONFIGMG_Get_Parent(&parent, card, 0), CR_FAILURE);
  EXPECT_EQ(_CONFIGMG_Get_Parent(&parent, bridge, 0), CR_SUCCESS);  // other nodes unaffected
  EXPECT_EQ(system.configCalls().back().service, ConfigService::GetParent);
  EXPECT_EQ(system.configCalls().back().node, bridge);
}

// The driver reads the "Driver" value into the 56 bytes behind its class-key prefix.
TEST_F(Win9xTest, ReadRegistryValueReturnsTheStringWithinTheLengthLimit) {
  DEVNODE card = system.addDevNode(system.rootDevNode(), kCardKey);
  system.setDevNodeString(card, "Driver", "ScsiAdapter\\0003");
  char buffer[56];
  // The length goes in as the buffer's size and comes back as the string's size with its
  // terminating zero: 16 characters give 17.
  ULONG length = sizeof buffer;
  char driver[] = "Driver";
  ASSERT_EQ(_CONFIGMG_Read_Registry_Value(card, nullptr, driver, REG_SZ, buffer, &length,
                                          CM_REGISTRY_HARDWARE),
            CR_SUCCESS);
  EXPECT_STREQ(buffer, "ScsiAdapter\\0003");
  EXPECT_EQ(length, 17u);

  system.setDevNodeString(card, "Driver", std::string(60, 'x'));
  // Reset before each call, since the previous one overwrote it; a leftover 17 would be taken as
  // the limit. The 60 characters and their zero need 61 bytes, more than 56, and the call reports
  // that size along with the error.
  length = sizeof buffer;
  EXPECT_EQ(_CONFIGMG_Read_Registry_Value(card, nullptr, driver, REG_SZ, buffer, &length,
                                          CM_REGISTRY_HARDWARE),
            CR_BUFFER_SMALL);
  EXPECT_EQ(length, 61u);

  char other[] = "DeviceDesc";
  length = sizeof buffer;
  EXPECT_EQ(_CONFIGMG_Read_Registry_Value(card, nullptr, other, REG_SZ, buffer, &length,
                                          CM_REGISTRY_HARDWARE),
            CR_NO_SUCH_VALUE);
  EXPECT_EQ(system.configCalls().back().name, "DeviceDesc");
}

TEST_F(Win9xTest, TheSoftwareKeyIsTheDriverKeyOfTheNode) {
  DEVNODE card = system.addDevNode(system.rootDevNode(), kCardKey);
  char path[0x80];
  EXPECT_EQ(_CONFIGMG_Get_DevNode_Key(card, nullptr, path, sizeof path, CM_REGISTRY_SOFTWARE),
            CR_NO_SUCH_VALUE);  // no "Driver" value yet
  // The value is relative to the Class key: the software key's path is that prefix followed by
  // this text. A value stored under the full path is therefore readable through the node below.
  system.setDevNodeString(card, "Driver", "ScsiAdapter\\0000");
  system.setString("System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000", "DriverDesc",
                   "Pellix");
  ASSERT_EQ(_CONFIGMG_Get_DevNode_Key(card, nullptr, path, sizeof path, CM_REGISTRY_SOFTWARE),
            CR_SUCCESS);
  EXPECT_STREQ(path, "System\\CurrentControlSet\\Services\\Class\\ScsiAdapter\\0000");
  char buffer[16];
  ULONG length = sizeof buffer;
  char name[] = "DriverDesc";
  ASSERT_EQ(_CONFIGMG_Read_Registry_Value(card, nullptr, name, REG_SZ, buffer, &length,
                                          CM_REGISTRY_SOFTWARE),
            CR_SUCCESS);
  EXPECT_STREQ(buffer, "Pellix");
}

TEST_F(Win9xTest, AllocatedConfigurationStartsWithTheWindowCountAndBases) {
  DEVNODE card = system.addDevNode(system.rootDevNode(), kCardKey);
  CMCONFIG config;
  EXPECT_EQ(_CONFIGMG_Get_Alloc_Log_Conf(&config, card, 0), CR_NO_MORE_LOG_CONF);
  // Each pair is a window's base and its length.
  system.setAllocatedMemory(card, {{0xD0000, 0x1000}, {0xD8000, 0x1000}});
  ASSERT_EQ(_CONFIGMG_Get_Alloc_Log_Conf(&config, card, 0), CR_SUCCESS);
  // Read as raw bytes to pin the layout itself, which the named fields would not show: the low
  // byte of the count comes first, and the first base starts at offset 2 with no padding. That
  // offset is unaligned for a ULONG, hence the memcpy.
  const auto* bytes = reinterpret_cast<const UCHAR*>(&config);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 2);
  ULONG first;
  std::memcpy(&first, bytes + 2, sizeof first);  // directly after the 16-bit count
  EXPECT_EQ(first, 0xD0000u);
  // Packed fields are read by value, never bound to a reference.
  EXPECT_EQ(static_cast<ULONG>(config.dMemBase[1]), 0xD8000u);
  EXPECT_EQ(static_cast<ULONG>(config.dMemLength[0]), 0x1000u);
  EXPECT_EQ(static_cast<WORD>(config.wNumIOPorts), 0);
  EXPECT_EQ(_CONFIGMG_Get_Alloc_Log_Conf(&config, 0x7777, 0), CR_INVALID_DEVNODE);
  // Given 0 instead of a node, the failure also hits the card, whose query succeeded above.
  system.failConfig(ConfigService::GetAllocLogConf, 0, CR_FAILURE);
  EXPECT_EQ(_CONFIGMG_Get_Alloc_Log_Conf(&config, card, 0), CR_FAILURE);
}

// Plain TEST, so no scope is installed. The call must end the process, which GoogleTest checks in
// a child process by matching its error output.
TEST(Win9xDeathTest, NoInstalledSubstituteStopsWithAMessage) {
  EXPECT_DEATH(_RegCloseKey(HKEY_LOCAL_MACHINE), "no substitute installed");
}

}  // namespace
}  // namespace pellix::sim::w9x
