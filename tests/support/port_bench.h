// A bare machine for the substitute port driver: clock, trace, I/O and memory spaces, PCI bus,
// the card's interrupt line, and the port driver on them. No card is attached; a test places
// whatever models it needs.
#pragma once

#include "sim/hw/clock.h"
#include "sim/hw/interrupt_line.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_bus.h"
#include "sim/hw/trace.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix::test_support {

struct PortBench {
  explicit PortBench(sim::PortDriver::Settings settings = {})
      : port({clock, trace, io, memory, pci, interrupt}, settings) {
    trace.enable();
  }
  explicit PortBench(sim::PortFlavour flavour)
      : PortBench(sim::PortDriver::Settings{.flavour = flavour}) {}

  sim::Clock clock;
  sim::Trace trace{clock};
  sim::IoSpace io{&trace};
  sim::MemorySpace memory{&trace};
  sim::PciBus pci;
  sim::InterruptLine interrupt;
  sim::PortDriver port;
};

}  // namespace pellix::test_support
