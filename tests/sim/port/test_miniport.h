// A small miniport of the tests' own, to hold the substitute port driver to its promises. Its
// behaviour is set per test through TestMiniport::current(): what HwFindAdapter answers and
// configures, what HwStartIo does with a request, whether HwInterrupt claims and clears the
// line, what the timer routine does. Every entry is recorded with the virtual time and whether
// it ran while another entry was running.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/hw/clock.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix::test_support {

struct MiniportExtension {
  PSCSI_REQUEST_BLOCK current;  // request in progress
  ULONG findCalls;
  ULONG value;
};

class TestMiniport {
 public:
  TestMiniport();
  ~TestMiniport();
  static TestMiniport& current();

  // Registration.
  ULONG recordSize = HW_INITIALIZATION_DATA_SIZE_BASE;
  INTERFACE_TYPE interfaceType = PCIBus;
  ULONG luExtensionSize = 16;
  ULONG srbExtensionSize = 32;
  bool withInterrupt = true;
  bool withAdapterControl = false;
  const char* vendorId = nullptr;  // with its length taken from strlen
  const char* deviceId = nullptr;

  // Behaviour.
  ULONG findResult = SP_RETURN_FOUND;
  unsigned againAnswers = 0;  // the next this many HwFindAdapter calls set Again to TRUE
  std::function<void(MiniportExtension*, PPORT_CONFIGURATION_INFORMATION, PCHAR)> onFind;
  BOOLEAN initializeResult = TRUE;
  // HwStartIo: by default the request stays pending (the test completes it).
  std::function<BOOLEAN(MiniportExtension*, PSCSI_REQUEST_BLOCK)> onStartIo;
  std::function<BOOLEAN(MiniportExtension*)> onInterrupt;
  std::function<BOOLEAN(MiniportExtension*, ULONG)> onResetBus;
  std::function<void(MiniportExtension*)> onTimer;

  // What happened, in order: "find", "init", "startio", "interrupt", "reset", "timer",
  // "control", "state".
  struct Call {
    std::string entry;
    sim::Micros time;
    bool nested;  // another entry of the miniport was running
  };
  std::vector<Call> calls;
  std::vector<Call> callsOf(const std::string& entry) const;

  // Entries, as registered.
  static ULONG PELLIX_STDCALL DriverEntry(PVOID driverObject, PVOID argument2);
  static PVOID lastExtension;
  static VOID PELLIX_STDCALL Timer(PVOID extension);

  sim::Clock* clock = nullptr;  // for the call times
  int depth = 0;
};

}  // namespace pellix::test_support
