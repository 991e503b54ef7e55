/*
 * Runs a miniport whose answers each test chooses, and records every entry the port driver makes
 * into it. The entries are plain functions without an object, so they reach the test's settings
 * through the one current TestMiniport. DriverEntry turns those settings into a registration; from
 * then on each entry passes through Enter, which logs the call and hands the instance to a body
 * that runs the test's callback or a default. An instance must therefore exist before the port
 * driver loads and for as long as it may call.
 */
#include "tests/sim/port/test_miniport.h"

#include <cstdlib>
#include <cstring>

namespace pellix::test_support {

namespace {

// Only one instance may live at a time: a second constructor would replace this pointer, and
// either destructor clears it.
TestMiniport* g_current = nullptr;

MiniportExtension* Ext(PVOID extension) {
  return static_cast<MiniportExtension*>(extension);
}

// Records one entry and runs its body.
template <typename F>
auto Enter(const char* name, F&& body) {
  TestMiniport& m = TestMiniport::current();
  // The call is logged before depth rises, so an outermost entry sees 0 and an entry made from
  // inside it sees 1 and counts as nested.
  m.calls.push_back({name, m.clock != nullptr ? m.clock->now() : 0, m.depth > 0});
  ++m.depth;
  // The destructor lowers depth on every way out of the body, after its result has been computed.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{m.depth};
  return body(m);
}

BOOLEAN PELLIX_STDCALL Initialize(PVOID extension) {
  return Enter("init", [&](TestMiniport& m) {
    (void)extension;
    return m.initializeResult;
  });
}

BOOLEAN PELLIX_STDCALL StartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
  return Enter("startio", [&](TestMiniport& m) -> BOOLEAN {
    Ext(extension)->current = srb;
    return m.onStartIo ? m.onStartIo(Ext(extension), srb) : TRUE;
  });
}

BOOLEAN PELLIX_STDCALL Interrupt(PVOID extension) {
  return Enter("interrupt", [&](TestMiniport& m) -> BOOLEAN {
    return m.onInterrupt ? m.onInterrupt(Ext(extension)) : FALSE;
  });
}

ULONG PELLIX_STDCALL FindAdapter(PVOID extension, PVOID, PVOID, PCHAR argument,
                                 PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
  return Enter("find", [&](TestMiniport& m) {
    TestMiniport::lastExtension = extension;
    ++Ext(extension)->findCalls;
    *again = FALSE;
    // Counts down per call: with 2, the first and second calls answer TRUE and the third FALSE.
    if (m.againAnswers > 0) {
      --m.againAnswers;
      *again = TRUE;
    }
    if (m.onFind) {
      m.onFind(Ext(extension), config, argument);
    }
    return m.findResult;
  });
}

BOOLEAN PELLIX_STDCALL ResetBus(PVOID extension, ULONG pathId) {
  return Enter("reset", [&](TestMiniport& m) -> BOOLEAN {
    return m.onResetBus ? m.onResetBus(Ext(extension), pathId) : TRUE;
  });
}

BOOLEAN PELLIX_STDCALL AdapterState(PVOID, PVOID, BOOLEAN) {
  return Enter("state", [&](TestMiniport&) -> BOOLEAN { return TRUE; });
}

// Supports the query, stop and restart.
SCSI_ADAPTER_CONTROL_STATUS PELLIX_STDCALL AdapterControl(PVOID, SCSI_ADAPTER_CONTROL_TYPE type,
                                                          PVOID parameters) {
  return Enter("control", [&](TestMiniport&) {
    if (type == ScsiQuerySupportedControlTypes) {
      auto* list = static_cast<PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(parameters);
      // Bounded by both the caller's list length and the enumeration, and relies on query, stop
      // and restart being its first values.
      for (ULONG i = 0; i < list->MaxControlType && i < ScsiAdapterControlMax; ++i) {
        list->SupportedTypeList[i] = i <= ScsiRestartAdapter ? TRUE : FALSE;
      }
    }
    return ScsiAdapterControlSuccess;
  });
}

}  // namespace

PVOID TestMiniport::lastExtension = nullptr;

TestMiniport::TestMiniport() {
  g_current = this;
}
TestMiniport::~TestMiniport() {
  g_current = nullptr;
}

TestMiniport& TestMiniport::current() {
  if (g_current == nullptr) {
    std::abort();
  }
  return *g_current;
}

std::vector<TestMiniport::Call> TestMiniport::callsOf(const std::string& entry) const {
  std::vector<Call> out;
  for (const Call& c : calls) {
    if (c.entry == entry) {
      out.push_back(c);
    }
  }
  return out;
}

VOID PELLIX_STDCALL TestMiniport::Timer(PVOID extension) {
  Enter("timer", [&](TestMiniport& m) {
    if (m.onTimer) {
      m.onTimer(Ext(extension));
    }
    return 0;
  });
}

ULONG PELLIX_STDCALL TestMiniport::DriverEntry(PVOID driverObject, PVOID argument2) {
  TestMiniport& m = current();
  HW_INITIALIZATION_DATA init = {};
  init.HwInitializationDataSize = m.recordSize;
  init.AdapterInterfaceType = m.interfaceType;
  init.HwInitialize = Initialize;
  init.HwStartIo = StartIo;
  init.HwInterrupt = m.withInterrupt ? Interrupt : nullptr;
  init.HwFindAdapter = FindAdapter;
  init.HwResetBus = ResetBus;
  init.HwAdapterState = AdapterState;
  init.DeviceExtensionSize = sizeof(MiniportExtension);
  init.SpecificLuExtensionSize = m.luExtensionSize;
  init.SrbExtensionSize = m.srbExtensionSize;
  init.NumberOfAccessRanges = 2;
  init.MapBuffers = TRUE;
  init.NeedPhysicalAddresses = TRUE;
  // Without an identifier the pointer and length keep their zeroes; "1145" gives length 4, without
  // the terminator.
  if (m.vendorId != nullptr) {
    init.VendorId = const_cast<char*>(m.vendorId);
    init.VendorIdLength = static_cast<USHORT>(std::strlen(m.vendorId));
  }
  if (m.deviceId != nullptr) {
    init.DeviceId = const_cast<char*>(m.deviceId);
    init.DeviceIdLength = static_cast<USHORT>(std::strlen(m.deviceId));
  }
  // Set whatever the size says, so that a port driver reading past 76 bytes would see it.
  init.HwAdapterControl = m.withAdapterControl ? AdapterControl : nullptr;
  return ScsiPortInitialize(driverObject, argument2, &init, nullptr);
}

}  // namespace pellix::test_support
