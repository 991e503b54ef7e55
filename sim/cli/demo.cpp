#include "sim/cli/demo.h"

#include <string>

#include "sim/cli/driver_builds.h"
#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_bus.h"
#include "sim/hw/trace.h"
#include "sim/nt/nt_kernel.h"
#include "sim/win9x/win9x_services.h"
#include "sim/port/port_driver.h"

namespace pellix::cli {
namespace {

const char* InterfaceName(INTERFACE_TYPE type) {
  switch (type) {
    case Isa:
      return "Isa";
    case PCIBus:
      return "PCIBus";
    case PCMCIABus:
      return "PCMCIABus";
    default:
      return "other";
  }
}

const char* Bool(BOOLEAN value) {
  return value ? "TRUE" : "FALSE";
}

// What the port driver offers: the card's register block where each bus mode puts it.
sim::AdapterOffer DefaultOffer(const Build& build) {
  sim::AdapterOffer offer;
  ACCESS_RANGE registers = {};
  ACCESS_RANGE control = {};
  if (build.cardBus) {
    registers.RangeStart.QuadPart = 0x1000;
    registers.RangeLength = 32;
    control.RangeStart.QuadPart = 0xD0000;
    control.RangeLength = 4096;
    control.RangeInMemory = TRUE;
  } else {
    registers.RangeStart.QuadPart = 0x180;
    registers.RangeLength = 8;
    control.RangeStart.QuadPart = 0x386;
    control.RangeLength = 2;
  }
  offer.accessRanges = {registers, control};
  offer.argumentString = "";
  return offer;
}

void RunOne(std::FILE* out, const Build& build, ULONG ntMajor) {
  sim::Clock clock;
  sim::Trace trace(clock);
  sim::IoSpace io(&trace);
  sim::MemorySpace memory(&trace);
  sim::PciBus pci;
  sim::InterruptLine interrupt;
  sim::PortDriver port({clock, trace, io, memory, pci, interrupt},
                       sim::PortDriver::Settings{.flavour = build.flavour()});
  port.offerAdapter(DefaultOffer(build));
  sim::nt::NtKernel kernel;
  kernel.setVersion(ntMajor, 0, ntMajor >= 5 ? 2195 : 1381);
  sim::nt::NtKernel::Scope installed(kernel);
  sim::w9x::Win9xServices system;  // the Windows 9x builds ask the configuration manager
  system.attachPciBus(&pci);
  sim::w9x::Win9xServices::Scope systemInstalled(system);
  if (build.resetPnpRequest != nullptr) {
    build.resetPnpRequest();
  }

  ULONG status = port.load(build.driverEntry, nullptr, nullptr);

  std::fprintf(out, "%s", build.buildName());
  if (build.hostNt) {
    std::fprintf(out, ntMajor >= 5 ? " under Windows 2000 (NT %u.0)" : " under Windows NT %u.0",
                 ntMajor);
  }
  std::fprintf(out, "\n");
  if (port.registrations().empty()) {
    std::fprintf(out, "  did not call ScsiPortInitialize\n\n");
    return;
  }
  const sim::Registration& r = port.registrations().front();
  std::fprintf(out, "  record size          %u bytes\n", r.size);
  std::fprintf(out, "  interface type       %d (%s)\n", static_cast<int>(r.interfaceType),
               InterfaceName(r.interfaceType));
  if (r.vendorId.empty() && r.deviceId.empty()) {
    std::fprintf(out, "  identifiers          none\n");
  } else {
    std::fprintf(out,
                 "  identifiers          vendor \"%s\" (%zu bytes), device \"%s\" (%zu bytes)\n",
                 r.vendorId.c_str(), r.vendorId.size(), r.deviceId.c_str(), r.deviceId.size());
  }
  std::fprintf(out, "  map buffers          %s\n", Bool(r.mapBuffers));
  std::fprintf(out, "  physical addresses   %s\n", Bool(r.needPhysicalAddresses));
  std::fprintf(out, "  extension sizes      adapter %u, logical unit %u, request %u bytes\n",
               r.deviceExtensionSize, r.specificLuExtensionSize, r.srbExtensionSize);
  std::fprintf(out, "  access ranges        %u\n", r.numberOfAccessRanges);
  std::fprintf(out, "  adapter control      %s\n", r.hasAdapterControl() ? "present" : "absent");
  ULONG pnpType = 0;
  if (build.pnpRequested == nullptr) {
    std::fprintf(out, "  RegisterPnpInterface (not in this build)\n");
  } else if (build.pnpRequested(&pnpType)) {
    std::fprintf(out, "  RegisterPnpInterface called with %u\n", pnpType);
  } else {
    std::fprintf(out, "  RegisterPnpInterface not called\n");
  }
  if (port.adapterCount() != 0) {
    ULONG found = port.findAdapterResult(0);
    std::fprintf(out, "  HwFindAdapter        %s\n",
                 found == SP_RETURN_FOUND       ? "found the adapter"
                 : found == SP_RETURN_NOT_FOUND ? "no adapter found"
                                                : "error");
  }
  std::fprintf(out, "  ScsiPortInitialize   0x%08X%s\n\n", status,
               status == sim::kPortStatusSuccess ? " (adapter started)" : " (no adapter started)");
}

}  // namespace

int RunDemo(std::FILE* out) {
  std::fprintf(out, "Driver registration of the four builds under the substitute port driver\n\n");
  RunOne(out, kW9xCardBus, 0);
  RunOne(out, kNtCardBus, 5);
  RunOne(out, kW9xPc16, 0);
  RunOne(out, kNtPc16, 4);
  RunOne(out, kNtPc16, 5);
  return 0;
}

}  // namespace pellix::cli
