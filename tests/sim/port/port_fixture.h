// The substitute port driver with the tests' own miniport loaded on a bare machine.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/sim/port/test_miniport.h"
#include "tests/support/port_bench.h"

namespace pellix::test_support {

// A PCI function with a plain 256-byte configuration space.
struct PlainPciFunction : sim::PciFunction {
  // Stores both identifiers low byte first, as PCI configuration space requires: vendor 0x1234
  // puts 0x34 at offset 0 and 0x12 at offset 1. The other bytes stay zero.
  PlainPciFunction(uint16_t vendor, uint16_t device) {
    std::memset(space, 0, sizeof space);
    space[0] = static_cast<uint8_t>(vendor);
    space[1] = static_cast<uint8_t>(vendor >> 8);
    space[2] = static_cast<uint8_t>(device);
    space[3] = static_cast<uint8_t>(device >> 8);
  }
  // An 8-bit offset reaches at most 255, so it cannot leave the array.
  uint8_t configRead8(uint8_t offset) override { return space[offset]; }
  void configWrite8(uint8_t offset, uint8_t value) override { space[offset] = value; }
  uint8_t space[256];
};

// A block of byte registers that remembers what was written.
struct RegisterBlock : sim::IoTarget, sim::MemoryTarget {
  // Returns a single byte whatever width is asked for. An offset of 4096 or more throws from at().
  uint32_t ioRead(uint32_t offset, unsigned) override { return bytes.at(offset); }
  void ioWrite(uint32_t offset, unsigned, uint32_t value) override {
    bytes.at(offset) = static_cast<uint8_t>(value);
  }
  // Copies width bytes into a zeroed value, so narrow reads come back zero-extended on a
  // little-endian host. The width must be at most 4 and the whole access must end within the 4096
  // bytes, since at() checks its first byte.
  uint32_t memRead(uint32_t offset, unsigned width) override {
    uint32_t v = 0;
    std::memcpy(&v, &bytes.at(offset), width);
    return v;
  }
  void memWrite(uint32_t offset, unsigned width, uint32_t value) override {
    std::memcpy(&bytes.at(offset), &value, width);
  }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
};

using sim::AccessRange;

class PortTest : public ::testing::Test {
 protected:
  explicit PortTest(sim::PortDriver::Settings settings = {}) : bench(settings) {
    // The miniport reads the same clock as the bench, so the times of its recorded calls can be
    // compared with the port driver's records.
    miniport.clock = &bench.clock;
  }

  sim::AdapterOffer DefaultOffer() {
    sim::AdapterOffer offer;
    offer.accessRanges = {AccessRange(0x1000, 32, false), AccessRange(0xD0000, 4096, true)};
    offer.argumentString = "dmabm";
    return offer;
  }

  // Offers one adapter and loads the test miniport; true when it was started.
  bool Load(sim::AdapterOffer offer) {
    bench.port.offerAdapter(std::move(offer));
    status = bench.port.load(&TestMiniport::DriverEntry, nullptr, nullptr);
    // The count is tested first, so adapter 0 is asked about only when it exists.
    return bench.port.adapterCount() == 1 && bench.port.initialized(0);
  }
  bool Load() { return Load(DefaultOffer()); }

  PVOID Extension() { return bench.port.extension(0); }

  // A request block owned by the test.
  PSCSI_REQUEST_BLOCK Request(UCHAR target, ULONG length = 0, ULONG timeOut = 0) {
    auto srb = std::make_unique<SCSI_REQUEST_BLOCK>();
    std::memset(srb.get(), 0, sizeof(SCSI_REQUEST_BLOCK));
    srb->Length = sizeof(SCSI_REQUEST_BLOCK);
    srb->Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb->TargetId = target;
    srb->TimeOutValue = timeOut;
    srb->DataTransferLength = length;
    if (length != 0) {
      buffers.push_back(std::make_unique<uint8_t[]>(length));
      srb->DataBuffer = buffers.back().get();
      srb->SrbFlags = SRB_FLAGS_DATA_IN;
    }
    srbs.push_back(std::move(srb));
    return srbs.back().get();
  }

  // Lists one entry for each start, in order, so a request that was refused and offered again
  // appears twice.
  std::vector<PSCSI_REQUEST_BLOCK> StartedRequests() const {
    std::vector<PSCSI_REQUEST_BLOCK> out;
    for (const sim::StartRecord& s : bench.port.started()) {
      out.push_back(s.srb);
    }
    return out;
  }

  PortBench bench;
  TestMiniport miniport;
  ULONG status = 0;
  std::vector<std::unique_ptr<SCSI_REQUEST_BLOCK>> srbs;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
};

}  // namespace pellix::test_support
