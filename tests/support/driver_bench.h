// A simulated machine with the Pellix card, ready to start a build of the driver through the
// substitute port driver: the bench of sim/bench/bench.h (the card in the build's mode with the
// systems' records of it, the adapter offered as the port driver would offer it), traced from the
// start, with the queries the tests make of HwFindAdapter's trace. The test attaches devices to
// the channel, adjusts what it needs and calls start(); afterwards the port driver's records, the
// machine and the trace tell what the driver did. The bench installs its NT kernel and Windows 9x
// substitutes for its lifetime; with several benches alive, the one built last is the one the
// driver routines reach.
//
//   DriverBench bench(kW9xPc16, SetupWith([](BenchSetup& s) { s.options = "mmio"; }));
//   bench.attachDisk(0);
//   bench.start();
//   EXPECT_EQ(bench.port.findAdapterResult(0), SP_RETURN_FOUND);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/bench/bench.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/block_store.h"
#include "sim/hw/machine.h"
#include "sim/hw/pci_bus.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/port/substitute_port_driver.h"
#include "sim/win9x/win9x_services.h"
#include "tests/support/builds.h"

namespace pellix::test_support {

using sim::BenchSetup;

// A setup changed from the defaults by `change`.
inline BenchSetup SetupWith(const std::function<void(BenchSetup&)>& change) {
  BenchSetup setup;
  change(setup);
  return setup;
}

class DriverBench {
  sim::Bench bench_;  // declared first: the members below refer into it

 public:
  // The tests look at what the driver did: the trace records from the start.
  static BenchSetup Traced(BenchSetup setup) {
    setup.trace = true;
    return setup;
  }

  DriverBench(const Build& build, BenchSetup setup)
      : bench_(build, Traced(std::move(setup))),
        machine(bench_.machine()),
        kernel(bench_.kernel()),
        win9x(bench_.win9x()),
        port(bench_.port()) {}
  DriverBench(const DriverBench&) = delete;
  DriverBench& operator=(const DriverBench&) = delete;

  // A small ATA disk (1 MiB in memory unless the configuration says otherwise) at position 0
  // or 1 of the card's channel.
  static sim::AtaDiskConfig SmallDisk() {
    sim::AtaDiskConfig config;
    config.cylinders = 2;
    config.heads = 16;
    config.sectorsPerTrack = 64;
    return config;
  }
  // A CHS-only disk of 8 cylinders, 7 heads and 53 sectors per track (2968 sectors), whose
  // geometry the driver rewrites to 14 heads and 52 sectors (2912 sectors addressed).
  static sim::AtaDiskConfig SevenHeadDisk() {
    sim::AtaDiskConfig config;
    config.cylinders = 8;
    config.heads = 7;
    config.sectorsPerTrack = 53;
    config.lba = false;
    return config;
  }
  static constexpr uint32_t kSevenHeadSectors = 8 * 7 * 53;
  // A disk of `config` on a medium in memory that holds `image`.
  static std::unique_ptr<sim::AtaDisk> DiskHolding(const sim::AtaDiskConfig& config,
                                                   const std::vector<uint8_t>& image) {
    auto store = std::make_unique<sim::MemoryStore>(image.size());
    store->write(0, image.data(), image.size());
    return std::make_unique<sim::AtaDisk>(config, std::move(store));
  }
  sim::AtaDisk* attachDisk(int position, sim::AtaDiskConfig config = SmallDisk()) {
    return attach(position, std::make_unique<sim::AtaDisk>(config));
  }
  // Any device model at position 0 or 1.
  template <typename Device>
  Device* attach(int position, std::unique_ptr<Device> device) {
    return bench_.attach(position, std::move(device));
  }

  // The adapter as the port driver offers it.
  sim::AdapterOffer offer() const { return bench_.offer(); }

  // Offers the adapter and loads the build: DriverEntry, HwFindAdapter, HwInitialize. Returns
  // what DriverEntry returned.
  ULONG start() { return bench_.start(); }

  bool found() const { return bench_.found(); }

  template <typename Extension>
  Extension& extension() {
    return *static_cast<Extension*>(bench_.extension());
  }

  sim::CardBusCard& card() { return *machine.cardbus(); }
  sim::Pc16Card& pc16Card() { return *machine.pc16(); }
  uint32_t registerBase() const { return bench_.registerBase(); }
  const BenchSetup& setup() const { return bench_.setup(); }
  DEVNODE cardNode() const { return bench_.cardNode(); }
  DEVNODE bridgeNode() const { return bench_.bridgeNode(); }

  // The trace entries of HwFindAdapter: from the registration to the port driver's note of
  // its result.
  std::vector<sim::TraceEntry> findAdapterTrace() {
    std::vector<sim::TraceEntry> out;
    bool inside = false;
    for (const sim::TraceEntry& e : machine.trace().entries()) {
      if (e.kind == sim::TraceKind::Event) {
        if (e.text.rfind("port driver: ScsiPortInitialize", 0) == 0) {
          inside = true;
          continue;
        }
        if (e.text.rfind("port driver: adapter 0 HwFindAdapter", 0) == 0) {
          break;
        }
      }
      if (inside) {
        out.push_back(e);
      }
    }
    return out;
  }
  // Values HwFindAdapter wrote to a register of the card's block (single accesses).
  std::vector<uint32_t> findAdapterWrites(uint32_t offset) {
    return findAdapterValues(sim::TraceKind::IoWrite, registerBase() + offset);
  }
  std::vector<uint32_t> findAdapterValues(sim::TraceKind kind, uint32_t address) {
    std::vector<uint32_t> out;
    for (const sim::TraceEntry& e : findAdapterTrace()) {
      if (e.kind == kind && e.address == address && !e.block) {
        out.push_back(e.value);
      }
    }
    return out;
  }
  // Configuration-space writes of HwFindAdapter to one function (any offset).
  std::vector<sim::TraceEntry> findAdapterConfigWrites(sim::PciLocation at) {
    std::vector<sim::TraceEntry> out;
    for (const sim::TraceEntry& e : findAdapterTrace()) {
      if (e.kind == sim::TraceKind::PciWrite &&
          (e.address & ~0xFFu) == sim::PciBus::configAddress(at, 0)) {
        out.push_back(e);
      }
    }
    return out;
  }
  // Virtual time HwFindAdapter took.
  sim::Micros findAdapterMicros() {
    std::vector<sim::TraceEntry> t = findAdapterTraceWithEnds();
    return t.empty() ? 0 : t.back().time - t.front().time;
  }

  sim::Machine& machine;
  sim::nt::NtKernel& kernel;
  sim::w9x::Win9xServices& win9x;
  sim::PortDriver& port;

 private:
  std::vector<sim::TraceEntry> findAdapterTraceWithEnds() {
    std::vector<sim::TraceEntry> out;
    for (const sim::TraceEntry& e : machine.trace().entries()) {
      if (e.kind != sim::TraceKind::Event) {
        continue;
      }
      if (e.text.rfind("port driver: ScsiPortInitialize", 0) == 0 ||
          e.text.rfind("port driver: adapter 0 HwFindAdapter", 0) == 0) {
        out.push_back(e);
      }
    }
    return out;
  }
};

}  // namespace pellix::test_support
