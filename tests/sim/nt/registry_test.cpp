// The substitute NT registry as the driver sees it through the kernel routines: names, volatile
// keys and restarts, create and open, handles, key information layouts, direct queries,
// relative roots, links and injected failures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/nt_kernel.h"
#include "sim/nt/registry_text.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "tests/sim/nt/nt_test_support.h"

namespace pellix::sim::nt {
namespace {

using testing::CreateKey;
using testing::Name;
using testing::OpenKey;
using testing::SetDword;

// The platform routines take UTF-16 paths like this one, while the substitute's own interface
// takes narrow ones like kScsiMap.
constexpr char16_t kParameters[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\\Parameters";
constexpr char kScsiMap[] = "\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi";

class NtRegistryTest : public ::testing::Test {
 protected:
  NtKernel kernel;
  NtKernel::Scope installed{kernel};
  // A reference into the kernel, so it must be declared after it. The tests go on using it after
  // kernel.reboot(), which keeps the same registry object.
  NtRegistry& registry = kernel.registry();
};

TEST_F(NtRegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  // The substitute's createKey makes the missing keys along the path as well. ZwCreateKey does
  // not, so tests use this call to lay the ground for it.
  registry.createKey("\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix32\\Parameters");
  HANDLE key = nullptr;
  ASSERT_EQ(
      OpenKey(u"\\registry\\machine\\system\\controlset001\\SERVICES\\PELLIX32\\parameters", &key),
      STATUS_SUCCESS);
  ASSERT_EQ(SetDword(key, u"IoAddress", 0x180), STATUS_SUCCESS);
  // Replaces the number but not the name: one value remains, spelled "IoAddress" as first written
  // and holding 0x1F0.
  ASSERT_EQ(SetDword(key, u"IOADDRESS", 0x1F0), STATUS_SUCCESS);  // the same value
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

  // Reads through CurrentControlSet what was written under ControlSet001, so the link is followed.
  // The key's name is the spelling it was created with, not the lower-case one it was opened by.
  auto params = registry.key(
      "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\pellix32\\Parameters");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->name(), "Parameters");
  ASSERT_EQ(params->values().size(), 1u);
  EXPECT_EQ(params->values()[0].name, "IoAddress");
  EXPECT_EQ(registry.dword("\\registry\\MACHINE\\system\\ControlSet001\\Services\\pellix32"
                           "\\Parameters",
                           "ioaddress"),
            0x1F0u);
}

TEST_F(NtRegistryTest, CreateMakesTheLastKeyOnlyAndOpensAnExistingOne) {
  HANDLE key = nullptr;
  ULONG disposition = 0;
  // The service key does not exist yet: its Parameters subkey cannot be made in one step.
  EXPECT_EQ(CreateKey(kParameters, &key, REG_OPTION_NON_VOLATILE, &disposition),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // A failed call leaves a null handle, so the caller holds nothing it would have to close.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(OpenKey(kParameters, &key), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  registry.createKey("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32");
  ASSERT_EQ(CreateKey(kParameters, &key, REG_OPTION_NON_VOLATILE, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ZwClose(key);
  // The key exists by now, so the call opens it and its volatile option has no effect on the key.
  ASSERT_EQ(CreateKey(kParameters, &key, REG_OPTION_VOLATILE, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ZwClose(key);
  // Opening an existing key with the volatile option does not make it volatile.
  EXPECT_FALSE(registry
                   .key(std::string("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services"
                                    "\\pellix32\\Parameters"))
                   ->isVolatile());
  EXPECT_EQ(registry.openHandles(), 0u);
  // Only the two successful creates opened a handle; the failed create and the failed open before
  // them are not counted.
  EXPECT_EQ(registry.handlesOpened(), 2u);
  EXPECT_EQ(registry.handlesClosed(), 2u);
}

TEST_F(NtRegistryTest, VolatileKeysVanishAtRebootAndPersistentOnesStay) {
  registry.createKey("\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix16\\Parameters");
  HANDLE parameters = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix16\\Parameters",
                    &parameters),
            STATUS_SUCCESS);
  HANDLE persistent = nullptr;
  HANDLE temporary = nullptr;
  // The name is relative to the open Parameters handle, which CreateKey passes on as the root
  // directory of the object attributes.
  ASSERT_EQ(CreateKey(u"PnpInterface", &persistent, REG_OPTION_NON_VOLATILE, nullptr, parameters),
            STATUS_SUCCESS);
  ASSERT_EQ(SetDword(persistent, u"1", 0x11), STATUS_SUCCESS);
  ASSERT_EQ(CreateKey(u"Scratch", &temporary, REG_OPTION_VOLATILE, nullptr, parameters),
            STATUS_SUCCESS);
  HANDLE child = nullptr;
  // Below a volatile key only volatile keys may be made.
  EXPECT_EQ(CreateKey(u"Below", &child, REG_OPTION_NON_VOLATILE, nullptr, temporary),
            STATUS_CHILD_MUST_BE_VOLATILE);
  ASSERT_EQ(CreateKey(u"Below", &child, REG_OPTION_VOLATILE, nullptr, temporary), STATUS_SUCCESS);
  // The trailing true asks for volatile keys.
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 0\\Scsi Bus 0", true);
  registry.createKey("\\Registry\\Machine\\Hardware\\DeviceMap\\Video");  // volatile hive
  // Three of the four handles are closed before the restart. The one to Scratch stays open and is
  // the single handle the restart has to count as lost.
  ZwClose(child);
  ZwClose(persistent);
  ZwClose(parameters);

  kernel.reboot();

  // The keys were made under ControlSet001 and are looked up through the link, so this also shows
  // that the link works after a restart.
  const std::string base = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pellix16";
  EXPECT_TRUE(registry.exists(base + "\\Parameters\\PnpInterface"));
  EXPECT_EQ(registry.dword(base + "\\Parameters\\PnpInterface", "1"), 0x11u);
  EXPECT_FALSE(registry.exists(base + "\\Parameters\\Scratch"));
  EXPECT_FALSE(registry.exists(kScsiMap));
  EXPECT_FALSE(registry.exists("\\Registry\\Machine\\Hardware\\DeviceMap\\Video"));
  EXPECT_TRUE(registry.exists(NtRegistry::kDeviceMap));  // made again at start
  // The handle to the volatile key was still open: it is lost with the restart.
  EXPECT_EQ(registry.handlesLostAtReboot(), 1u);
  // A handle from before the restart is dead: closing it fails and is recorded as a violation too.
  EXPECT_EQ(ZwClose(temporary), STATUS_INVALID_HANDLE);
  EXPECT_EQ(kernel.violationCount(ViolationKind::InvalidHandle), 1u);
}

TEST_F(NtRegistryTest, HandleRightsGuardTheirOperations) {
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 0", true);
  HANDLE key = nullptr;
  // The handle carries the right to enumerate subkeys and nothing more. Querying the key needs
  // KEY_QUERY_VALUE and setting a value needs KEY_SET_VALUE, so both are denied below.
  ASSERT_EQ(
      OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi", &key, KEY_ENUMERATE_SUB_KEYS),
      STATUS_SUCCESS);
  UCHAR buffer[64] = {};
  ULONG length = 0;
  EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &length),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &length),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(SetDword(key, u"x", 1), STATUS_ACCESS_DENIED);
  // A subkey may still be made and opened relative to it.
  HANDLE sub = nullptr;
  EXPECT_EQ(CreateKey(u"Scsi Port 1", &sub, REG_OPTION_VOLATILE, nullptr, key), STATUS_SUCCESS);
  // The handles are listed in the order they were opened. The OpenKey helper does not pass
  // OBJ_KERNEL_HANDLE and CreateKey does, which gives the two different flags.
  EXPECT_EQ(registry.handles().size(), 2u);
  EXPECT_TRUE(registry.handles()[1].kernelHandle);
  EXPECT_FALSE(registry.handles()[0].kernelHandle);
  ZwClose(sub);
  ZwClose(key);
}

TEST_F(NtRegistryTest, RelativeNamesMustNotStartWithABackslash) {
  HANDLE root = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine", &root), STATUS_SUCCESS);
  HANDLE key = nullptr;
  // With a root handle the name has to be relative, and a leading backslash makes it a syntax
  // error. The next call opens the same key without it.
  EXPECT_EQ(OpenKey(u"\\System", &key, KEY_READ, root), STATUS_OBJECT_PATH_SYNTAX_BAD);
  EXPECT_EQ(OpenKey(u"System", &key, KEY_READ, root), STATUS_SUCCESS);
  ZwClose(key);
  // 0x1234 was never handed out by an open, so it is refused as a root.
  EXPECT_EQ(OpenKey(u"System", &key, KEY_READ, reinterpret_cast<HANDLE>(0x1234)),
            STATUS_INVALID_HANDLE);
  ZwClose(root);
}

struct BadName {
  const char16_t* path;
  NTSTATUS status;
};

// The fixture comes from NtRegistryTest and the parameter from WithParamInterface. TestWithParam
// would bring in a second ::testing::Test base.
class NtRegistryNames : public NtRegistryTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(NtRegistryNames, MalformedOrForeignNamesAreRefused) {
  // Starts as a non-null value, so the check for null proves that the failed open cleared it.
  HANDLE key = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(OpenKey(GetParam().path, &key), GetParam().status);
  EXPECT_EQ(key, nullptr);
}

// The status tells the kinds apart. A missing first backslash is a path syntax error, and an empty
// component, from a doubled or trailing backslash, is an invalid name. A path outside \Registry is
// not found as a path, and a well-formed name without a key is not found as a name.
INSTANTIATE_TEST_SUITE_P(
    Names, NtRegistryNames,
    ::testing::Values(BadName{u"Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
                      BadName{u"\\Registry\\\\Machine", STATUS_OBJECT_NAME_INVALID},
                      BadName{u"\\Registry\\Machine\\", STATUS_OBJECT_NAME_INVALID},
                      BadName{u"\\Device\\Scsi", STATUS_OBJECT_PATH_NOT_FOUND},
                      BadName{u"\\Registry\\Machine\\Nothing\\There",
                              STATUS_OBJECT_NAME_NOT_FOUND}));

// The information layouts as the bridge lookup reads them: a full-information record in a
// 48-byte buffer and basic information into a cleared 256-byte buffer.
TEST_F(NtRegistryTest, EnumerationIsInNameOrderWithTheStandardLayouts) {
  const std::string pci = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI";
  // Created out of order and in mixed case. The enumeration has to return 1180, 1217, 8086; a
  // case-sensitive order would put the lower-case ven_1217 last.
  registry.createKey(pci + "\\VEN_8086&DEV_7110&SUBSYS_00000000&REV_02");
  registry.createKey(pci + "\\ven_1217&dev_6872&subsys_00000000&rev_00");
  registry.createKey(pci + "\\VEN_1180&DEV_0478&SUBSYS_00000000&REV_80");
  // A value and not a subkey: it counts in Values and must not turn up in the enumeration.
  registry.setDword(pci, "Ignored", 7);

  static_assert(sizeof(KEY_FULL_INFORMATION) == 48);
  static_assert(offsetof(KEY_FULL_INFORMATION, SubKeys) == 20);
  static_assert(offsetof(KEY_BASIC_INFORMATION, NameLength) == 12);
  static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16);

  HANDLE key = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI", &key),
            STATUS_SUCCESS);
  alignas(8) UCHAR full[48];
  // The fill makes an untouched field visible: a ClassLength that was never written would read
  // 0xCCCCCCCC and not 0.
  std::memset(full, 0xCC, sizeof full);
  ULONG length = 0;
  ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, full, sizeof full, &length), STATUS_SUCCESS);
  // Without a class text the record ends where Class begins, at byte 44. The 48 bytes of the
  // structure include padding.
  EXPECT_EQ(length, offsetof(KEY_FULL_INFORMATION, Class));
  auto* info = reinterpret_cast<KEY_FULL_INFORMATION*>(full);
  EXPECT_EQ(info->SubKeys, 3u);
  EXPECT_EQ(info->Values, 1u);
  // "VEN_1180&DEV_0478&SUBSYS_00000000&REV_80" has 40 characters, as have the other two names, so
  // the maximum is 80 bytes.
  EXPECT_EQ(info->MaxNameLen, 40u * 2);  // the longest subkey name, in bytes
  EXPECT_EQ(info->ClassLength, 0u);

  std::vector<std::u16string> names;
  // The index has no upper bound here. The three subkeys take 0 to 2, index 3 reports
  // STATUS_NO_MORE_ENTRIES and ends the loop, and a different failure ends the test at the ASSERT.
  for (ULONG index = 0;; ++index) {
    alignas(8) UCHAR basic[256];
    // The name is returned without a terminator. Clearing the buffer first provides one, so the
    // name can be read as an ordinary string.
    std::memset(basic, 0, sizeof basic);
    NTSTATUS status = ZwEnumerateKey(key, index, KeyBasicInformation, basic, sizeof basic, &length);
    if (status == STATUS_NO_MORE_ENTRIES) {
      break;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    auto* entry = reinterpret_cast<KEY_BASIC_INFORMATION*>(basic);
    // For these names that is 16 + 80 = 96 bytes.
    EXPECT_EQ(length, offsetof(KEY_BASIC_INFORMATION, Name) + entry->NameLength);
    names.emplace_back(entry->Name, entry->NameLength / sizeof(WCHAR));
    // NameLength is in bytes, so 80 / 2 = 40 is the index just behind the last character.
    EXPECT_EQ(entry->Name[entry->NameLength / sizeof(WCHAR)], 0);  // not written past the name
    // Index 1 is the key stored in lower case; it has to match the upper-case hardware ID over the
    // ID's 17 characters.
    if (index == 1) {
      EXPECT_EQ(_wcsnicmp(entry->Name, u"VEN_1217&DEV_6872", 17), 0);
    }
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"VEN_1180&DEV_0478&SUBSYS_00000000&REV_80",
                                                u"ven_1217&dev_6872&subsys_00000000&rev_00",
                                                u"VEN_8086&DEV_7110&SUBSYS_00000000&REV_02"}));
  ZwClose(key);
}

TEST_F(NtRegistryTest, ShortBuffersGetTheFixedPartOrNothing) {
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 12", true);
  HANDLE key = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi", &key), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[20];
  std::memset(buffer, 0, sizeof buffer);
  ULONG length = 0;
  // "Scsi Port 12" needs 16 + 24 bytes: the fixed part and two characters fit.
  EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &length),
            STATUS_BUFFER_OVERFLOW);
  // The length is what the whole record needs, 16 + 12 * 2 = 40, and not what was written, so a
  // caller can come back with a buffer of that size.
  EXPECT_EQ(length, 40u);
  auto* entry = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
  EXPECT_EQ(entry->NameLength, 24u);
  EXPECT_EQ(entry->Name[0], u'S');
  EXPECT_EQ(entry->Name[1], u'c');
  // One byte less than the fixed part of 16. The status changes from an overflow, which comes with
  // partial data, to a buffer too small.
  EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, 15, &length),
            STATUS_BUFFER_TOO_SMALL);
  // The fixed part of the full information ends at byte 44, so 20 bytes are too few for it. The
  // needed length is reported here as well.
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &length),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 44u);
  ZwClose(key);
}

// ---- RtlQueryRegistryValues and RtlCreateRegistryKey ----

class DirectQueryTest : public NtRegistryTest {
 protected:
  // The query of the device-map lookup: one value read straight into a 32-bit variable.
  NTSTATUS QueryIoAddress(const char16_t* path, ULONG* value,
                          ULONG relativeTo = RTL_REGISTRY_DEVICEMAP) {
    // A local is enough for the default, because the query is finished with it when the call
    // returns.
    ULONG zero = 0;
    // The second entry stays zeroed and ends the table; without it the routine would read past the
    // array.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(u"IOAddress");
    // With the DIRECT flag the data goes straight to this address and no query routine is called.
    // The caller must supply a full 32-bit variable.
    table[0].EntryContext = value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &zero;
    table[0].DefaultLength = sizeof zero;
    return RtlQueryRegistryValues(relativeTo, path, table, nullptr, nullptr);
  }
};

TEST_F(DirectQueryTest, ReadsTheValueTheDefaultOrFailsOnAMissingKey) {
  registry.setDword(std::string(kScsiMap) + "\\Scsi Port 0", "IOAddress", 0x1F0);
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 1", true);
  // A marker that tells three outcomes apart: a value that was read, the default of 0, and storage
  // left alone.
  ULONG value = 0xDEAD;
  EXPECT_EQ(QueryIoAddress(u"Scsi\\Scsi Port 0", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x1F0u);
  value = 0xDEAD;
  EXPECT_EQ(QueryIoAddress(u"Scsi\\Scsi Port 1", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);  // the default
  value = 0xDEAD;
  // The default stands in for a missing value, not for a missing key: the call fails and the
  // marker survives.
  EXPECT_EQ(QueryIoAddress(u"Scsi\\Scsi Port 2", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(QueryIoAddress(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi\\Scsi Port 0", &value,
                           RTL_REGISTRY_ABSOLUTE),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 0x1F0u);
  auto calls = registry.callsTo(RegistryOp::RtlQueryRegistryValues);
  // The failed query is logged like the three that succeeded.
  ASSERT_EQ(calls.size(), 4u);
  // The log holds the resolved path: the device map's root in upper case, followed by the rest as
  // the caller spelled it.
  EXPECT_EQ(calls[0].path, "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0");
  EXPECT_EQ(calls[0].valueName, "IOAddress");
}

TEST_F(DirectQueryTest, AStringValueIsNotWrittenOverNumberStorage) {
  registry.setString(std::string(kScsiMap) + "\\Scsi Port 0", "IOAddress", "0x1F0");
  ULONG value = 0xDEAD;
  // Direct delivery of a string fills a UNICODE_STRING, which is larger than the ULONG supplied
  // here. The query fails without touching the variable, and the kernel records the mismatch.
  EXPECT_EQ(QueryIoAddress(u"Scsi\\Scsi Port 0", &value), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(kernel.violationCount(ViolationKind::DirectQueryTypeMismatch), 1u);
}

TEST_F(DirectQueryTest, StringsAndRoutinesAndTheServicesRoot) {
  const std::string service = "\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix16";
  registry.setString(service, "ImagePath", "System32\\drivers\\pellix16.sys");
  registry.setDword(service, "Start", 0);
  registry.setDword(service, "Type", 1);

  // Zeroed because a null Buffer is what asks the routine to allocate. The caller then owns the
  // text and has to free it, which the live-buffer counts below confirm.
  UNICODE_STRING image{};  // the kernel allocates the text
  struct Seen {
    int calls = 0;
    ULONG lastType = 0;
  } seen;
  // Two entries in use and a zeroed third one that ends the table.
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(u"ImagePath");
  table[0].EntryContext = &image;
  // The fifth argument is the context given to the whole query, here &seen; the sixth would be the
  // entry's own EntryContext, which is not set.
  table[1].QueryRoutine = [](PWSTR, ULONG type, PVOID, ULONG, PVOID context, PVOID) -> NTSTATUS {
    auto* s = static_cast<Seen*>(context);
    ++s->calls;
    s->lastType = type;
    return STATUS_SUCCESS;
  };
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"pellix16", table, &seen, nullptr),
            STATUS_SUCCESS);
  // Length is in bytes, so half of it is the number of characters.
  EXPECT_EQ(std::u16string(image.Buffer, image.Length / 2), u"System32\\drivers\\pellix16.sys");
  // ImagePath, Start and Type make three calls. ImagePath is seen again although the first entry
  // already fetched it.
  EXPECT_EQ(seen.calls, 3);  // the routine without a name sees every value
  EXPECT_EQ(seen.lastType, REG_DWORD);
  EXPECT_EQ(kernel.liveStringBuffers(), 1u);
  RtlFreeUnicodeString(&image);
  EXPECT_EQ(kernel.liveStringBuffers(), 0u);

  // Reuses the table with a name that does not exist. The entry is marked REQUIRED, so the query
  // fails instead of passing over it.
  table[0].Name = const_cast<PWSTR>(u"Missing");
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"pellix16", table, &seen, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

struct RootCase {
  ULONG relativeTo;
  const char16_t* path;
  const char* resolved;  // the key the query reads
};

class RelativeRoots : public DirectQueryTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RelativeRoots, ResolveBelowTheirRoot) {
  const RootCase& c = GetParam();
  // setDword makes the key as well as the value, so each root starts with just the key its query
  // should find.
  registry.setDword(c.resolved, "IOAddress", 0x3E0);
  ULONG value = 0;
  EXPECT_EQ(QueryIoAddress(c.path, &value, c.relativeTo), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x3E0u);
  // The call log names the key as the query addressed it, below its root.
  ASSERT_NE(registry.key(c.resolved), nullptr);
  // Both paths are looked up and the keys compared, not the texts. A logged path that goes through
  // CurrentControlSet therefore counts as equal to the one through ControlSet001.
  EXPECT_EQ(registry.key(registry.calls().back().path), registry.key(c.resolved));
}

// The services and control roots lead into the current control set, which is ControlSet001 in a
// fresh kernel.
INSTANTIATE_TEST_SUITE_P(
    Roots, RelativeRoots,
    ::testing::Values(
        RootCase{RTL_REGISTRY_DEVICEMAP, u"Scsi\\Scsi Port 4",
                 "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 4"},
        RootCase{RTL_REGISTRY_SERVICES, u"pellix32\\Parameters",
                 "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\\Parameters"},
        RootCase{RTL_REGISTRY_CONTROL, u"ScsiPort",
                 "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\ScsiPort"},
        RootCase{RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Pellix",
                 "\\REGISTRY\\MACHINE\\SOFTWARE\\Pellix"}));

TEST_F(DirectQueryTest, OpenHandleRootTypeCheckAndOptionalKeys) {
  registry.setDword(std::string(kScsiMap) + "\\Scsi Port 0", "IOAddress", 0x170);
  HANDLE port = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi\\Scsi Port 0", &port),
            STATUS_SUCCESS);
  ULONG value = 0;
  // With RTL_REGISTRY_HANDLE the path argument carries an open handle instead of text, hence the
  // cast.
  EXPECT_EQ(QueryIoAddress(static_cast<PCWSTR>(port), &value, RTL_REGISTRY_HANDLE), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x170u);
  ZwClose(port);

  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // The type check keeps the expected type in the upper bits of the flags. It asks for REG_BINARY
  // while the stored value is a REG_DWORD, so the query is refused.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK |
                   (REG_BINARY << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(u"IOAddress");
  table[0].EntryContext = &value;
  EXPECT_EQ(
      RtlQueryRegistryValues(RTL_REGISTRY_DEVICEMAP, u"Scsi\\Scsi Port 0", table, nullptr, nullptr),
      STATUS_OBJECT_TYPE_MISMATCH);
  // The same query of a missing key gives STATUS_OBJECT_NAME_NOT_FOUND without the OPTIONAL flag;
  // with it, the absence counts as success.
  EXPECT_EQ(
      QueryIoAddress(u"Scsi\\Scsi Port 9", &value, RTL_REGISTRY_DEVICEMAP | RTL_REGISTRY_OPTIONAL),
      STATUS_SUCCESS);
}

TEST_F(NtRegistryTest, AHandleToARemovedKeyReportsItDeleted) {
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 0", true);
  HANDLE key = nullptr;
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi\\Scsi Port 0", &key),
            STATUS_SUCCESS);
  // Removing the Scsi key takes its subkeys along, and with them the key the handle refers to.
  ASSERT_TRUE(registry.removeKey(kScsiMap));
  EXPECT_EQ(SetDword(key, u"IOAddress", 1), STATUS_KEY_DELETED);
  HANDLE sub = nullptr;
  EXPECT_EQ(CreateKey(u"Scsi Bus 0", &sub, REG_OPTION_VOLATILE, nullptr, key), STATUS_KEY_DELETED);
  // The handle itself stays valid after its key is gone. It still has to be closed, and closing it
  // succeeds.
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(registry.openHandles(), 0u);
}

TEST_F(NtRegistryTest, CreateRegistryKeyRelativeToTheDeviceMap) {
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(u"ZwCreateKey Fail 1")),
            STATUS_SUCCESS);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(u"ZwCreateKey Fail 1")),
            STATUS_SUCCESS);  // already there: nothing changes
  // Two calls left a single key.
  EXPECT_EQ(registry.subkeyNames(NtRegistry::kDeviceMap),
            std::vector<std::string>{"ZwCreateKey Fail 1"});
  // As with ZwCreateKey, only the last component is made: "No" does not exist, so "Such" cannot be
  // created.
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(u"No\\Such")),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlCreateRegistryKey(3, const_cast<PWSTR>(u"x")), STATUS_INVALID_PARAMETER);
  kernel.reboot();  // the device map is rebuilt at every start
  EXPECT_TRUE(registry.subkeyNames(NtRegistry::kDeviceMap).empty());
}

TEST_F(NtRegistryTest, ServiceAndPortKeysAsTheSystemWritesThem) {
  std::string service = registry.installService("pellix16");
  EXPECT_EQ(service, "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix16");
  EXPECT_EQ(registry.dword(service, "Type"), 1u);
  EXPECT_EQ(registry.value(service, "ImagePath")->type, REG_EXPAND_SZ);
  // The image path is built from the service name given to installService.
  EXPECT_EQ(registry.string(service, "ImagePath"), "System32\\DRIVERS\\pellix16.sys");
  // Now the driver can open or create its Parameters key.
  HANDLE parameters = nullptr;
  EXPECT_EQ(CreateKey(u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix16\\Parameters",
                      &parameters, REG_OPTION_NON_VOLATILE),
            STATUS_SUCCESS);
  ZwClose(parameters);

  std::string port = registry.addScsiPortKey(1, 0x180);
  EXPECT_EQ(port, "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1");
  EXPECT_EQ(registry.dword(port, "IOAddress"), 0x180u);
  // addScsiPortKey makes the bus key below the port too.
  EXPECT_TRUE(registry.key(port + "\\Scsi Bus 0")->isVolatile());
  kernel.reboot();
  // The port key lies in the hardware hive and goes with the restart, while the Parameters key the
  // driver made as non-volatile remains.
  EXPECT_FALSE(registry.exists(port));
  EXPECT_TRUE(registry.exists(service + "\\Parameters"));
}

TEST_F(NtRegistryTest, CurrentControlSetFollowsTheChosenSet) {
  // The two sets hold different Start values, 3 and 0, so the number read through the link tells
  // which set it points to.
  registry.setDword("\\Registry\\Machine\\System\\ControlSet002\\Services\\pellix32", "Start", 3);
  registry.setDword("\\Registry\\Machine\\System\\ControlSet001\\Services\\pellix32", "Start", 0);
  const std::string current = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pellix32";
  EXPECT_EQ(registry.dword(current, "Start"), 0u);
  // The link moves at once: the next read already returns the value of the second set, before the
  // restart.
  registry.setCurrentControlSet(2);
  EXPECT_EQ(registry.dword(current, "Start"), 3u);
  kernel.reboot();  // the link is made again, to the chosen set
  EXPECT_EQ(registry.dword(current, "Start"), 3u);
}

// ---- Injected failures and the call log ----

TEST_F(NtRegistryTest, InjectedFailuresHitTheirRoutineAndPathOnly) {
  registry.createKey(std::string(kScsiMap), true);
  // The last argument is the number of calls to fail. One failure here means that the second
  // attempt to create Scsi Port 3 goes through.
  registry.failCall(RegistryOp::ZwCreateKey,
                    "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3",
                    STATUS_INSUFFICIENT_RESOURCES, 1);
  // An empty path matches whichever key is opened. With a count of 2, the next two opens fail and
  // the third succeeds.
  registry.failCall(RegistryOp::ZwOpenKey, "", STATUS_ACCESS_DENIED, 2);
  HANDLE scsi = nullptr;
  EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi", &scsi),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi", &scsi),
            STATUS_ACCESS_DENIED);
  ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap\\Scsi", &scsi), STATUS_SUCCESS);

  HANDLE port = nullptr;
  EXPECT_EQ(CreateKey(u"Scsi Port 2", &port, REG_OPTION_VOLATILE, nullptr, scsi), STATUS_SUCCESS);
  ZwClose(port);
  // Matched by the path the name resolves to, relative or not.
  EXPECT_EQ(CreateKey(u"scsi port 3", &port, REG_OPTION_VOLATILE, nullptr, scsi),
            STATUS_INSUFFICIENT_RESOURCES);
  // An injected failure has no side effect: the key was not made.
  EXPECT_FALSE(registry.exists(std::string(kScsiMap) + "\\Scsi Port 3"));
  EXPECT_EQ(CreateKey(u"Scsi Port 3", &port, REG_OPTION_VOLATILE, nullptr, scsi), STATUS_SUCCESS);
  ZwClose(port);
  ZwClose(scsi);

  auto creates = registry.callsTo(RegistryOp::ZwCreateKey);
  // The port 2 create, the injected failure and the repeated create are all logged, in that order.
  ASSERT_EQ(creates.size(), 3u);
  EXPECT_FALSE(creates[0].injected);
  EXPECT_TRUE(creates[1].injected);
  EXPECT_EQ(creates[2].disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(creates[2].options, REG_OPTION_VOLATILE);
  // These are the attributes the CreateKey helper sets, so the log keeps what the caller passed.
  EXPECT_EQ(creates[2].attributes, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE);
  // The first open is one of the injected failures, and the access it asked for is logged all the
  // same.
  EXPECT_EQ(registry.callsTo(RegistryOp::ZwOpenKey)[0].access, KEY_ALL_ACCESS);
}

TEST_F(NtRegistryTest, RegistryCallsAbovePassiveLevelAreViolationsAndRefused) {
  HANDLE key = nullptr;
  {
    // Raises the level for this block only; the open after the block runs at passive level again.
    NtKernel::AtIrql raised(kernel, DISPATCH_LEVEL);
    EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap", &key), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(u"Raised")),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  }
  // The refused open left no handle behind, and the refused create made no key.
  EXPECT_EQ(registry.openHandles(), 0u);
  EXPECT_FALSE(registry.exists(std::string(NtRegistry::kDeviceMap) + "\\Raised"));
  // One record for each refused call, with the routine's name and the level it was called at.
  ASSERT_EQ(kernel.violations().size(), 2u);
  EXPECT_EQ(kernel.violations()[0].kind, ViolationKind::RegistryAbovePassive);
  EXPECT_EQ(kernel.violations()[0].routine, "ZwOpenKey");
  EXPECT_EQ(kernel.violations()[0].irql, DISPATCH_LEVEL);
  EXPECT_EQ(kernel.violations()[1].routine, "RtlCreateRegistryKey");
  EXPECT_TRUE(registry.calls().empty()) << "a refused call reaches no key";
  // At passive level the same call goes through.
  EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Hardware\\DeviceMap", &key), STATUS_SUCCESS);
  ZwClose(key);
  // Index 0 is the successful open, because the refused calls went to the violations and not to
  // the log.
  EXPECT_EQ(registry.calls()[0].irql, PASSIVE_LEVEL);
}

TEST_F(NtRegistryTest, ListingShowsKeysValuesAndVolatility) {
  // This key and the bus key below it are made without the volatile argument and "Initiator Id
  // 255" with it, so only the last line of the expected listing ends in "(volatile)".
  registry.setDword(std::string(kScsiMap) + "\\Scsi Port 0", "IOAddress", 0x1F0);
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 0\\Scsi Bus 0");
  registry.createKey(std::string(kScsiMap) + "\\Scsi Port 0\\Scsi Bus 0\\Initiator Id 255", true);
  const std::string listing = RegistryText(registry.tree(), kNtRegistryLead);
  // The expected text is one unbroken piece, so it fixes the order too: a key comes first, then
  // its values, then its subkeys. 0x1F0 is printed with eight digits as 0x000001F0.
  EXPECT_NE(
      listing.find("KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\n"
                   "VALUE \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\IOAddress "
                   "REG_DWORD 0x000001F0\n"
                   "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0\n"
                   "KEY \\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0\\Scsi Bus 0"
                   "\\Initiator Id 255 (volatile)\n"),
      std::string::npos)
      << listing;
}

}  // namespace
}  // namespace pellix::sim::nt
