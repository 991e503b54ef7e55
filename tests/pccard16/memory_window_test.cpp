// The 16-bit builds' data-block moves: which path each access mode, window enable and word count
// takes, the CardControl values around the block, and the accesses that move it (32- or 16-bit
// port units, or window copies of at most 2048 words, each from the start of the window).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/hw/address_token.h"
#include "tests/core/driver_machine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

constexpr uint32_t kWindowBase = 0xD0000;

enum class Space { Port, Window };

// One block access as the trace shows it: where, in which unit, how many units.
struct Access {
  Space space;
  unsigned width;
  uint32_t units;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << (a.space == Space::Port ? "port" : "window") << " " << a.width << "x" << a.units;
}

struct WindowCase {
  const char* name;
  ULONG accessMode;
  UCHAR readEnable;
  UCHAR writeEnable;
  ULONG words;
  bool dataIn;
  UCHAR path;  // CardControl before the block (0x00 follows it)
  std::vector<Access> accesses;
};

const WindowCase kWindowCases[] = {
    {"ports, 256 words in", 0, 1, 1, 256, true, 0x09, {{Space::Port, 4, 128}}},
    {"ports, 256 words out", 0, 1, 1, 256, false, 0x09, {{Space::Port, 4, 128}}},
    {"ports, 9 words in (an ATAPI count of 18)", 0, 1, 1, 9, true, 0x01, {{Space::Port, 2, 9}}},
    {"ports, 9 words out", 0, 1, 1, 9, false, 0x01, {{Space::Port, 2, 9}}},
    {"16-bit ports, 256 words in", 1, 1, 1, 256, true, 0x01, {{Space::Port, 2, 256}}},
    {"16-bit ports, 256 words out", 1, 1, 1, 256, false, 0x01, {{Space::Port, 2, 256}}},
    {"window, 4096 words in: two copies",
     2,
     1,
     1,
     4096,
     true,
     0x11,
     {{Space::Window, 4, 1024}, {Space::Window, 4, 1024}}},
    {"window, 128 words in", 2, 1, 1, 128, true, 0x11, {{Space::Window, 4, 64}}},
    {"window, 200 words in: no multiple of 128, the port",
     2,
     1,
     1,
     200,
     true,
     0x09,
     {{Space::Port, 4, 100}}},
    {"window, 9 words in", 2, 1, 1, 9, true, 0x01, {{Space::Port, 2, 9}}},
    {"window, 200 words out: one copy", 2, 1, 1, 200, false, 0x11, {{Space::Window, 4, 100}}},
    {"window, 4500 words out: three copies",
     2,
     1,
     1,
     4500,
     false,
     0x11,
     {{Space::Window, 4, 1024}, {Space::Window, 4, 1024}, {Space::Window, 4, 202}}},
    {"window, 9 words out", 2, 1, 1, 9, false, 0x01, {{Space::Port, 2, 9}}},
    {"window without reads (mmr-), 256 in", 2, 0, 1, 256, true, 0x01, {{Space::Port, 2, 256}}},
    {"window without reads (mmr-), 256 out", 2, 0, 1, 256, false, 0x11, {{Space::Window, 4, 128}}},
    {"window without writes (mmw-), 256 out", 2, 1, 0, 256, false, 0x01, {{Space::Port, 2, 256}}},
    {"window without writes (mmw-), 256 in", 2, 1, 0, 256, true, 0x11, {{Space::Window, 4, 128}}},
};

class DataPort : public ::testing::Test {
 protected:
  static sim::MachineConfig WithWindow() {
    sim::MachineConfig config = DriverMachine::Config();
    config.pc16.windowBase = kWindowBase;
    return config;
  }
  DriverMachine m{WithWindow()};
};

PELLIX_BUILD_TEST_F(DataPort, PathCardControlAndUnitsOfEachCase) {
  sim::PortDriver::Scope active(m.port);
  std::vector<uint8_t> buffer(2 * 4500);
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.name);
    AdapterExtension a = {};
    m.SetBases(a);
    a.WindowBase = static_cast<PUCHAR>(sim::MemoryToken(kWindowBase));
    a.AccessMode = c.accessMode;
    a.WindowReadEnable = c.readEnable;
    a.WindowWriteEnable = c.writeEnable;
    a.DataPointer = buffer.data();
    m.machine.trace().clear();

    c.dataIn ? DataPortRead(a, c.words) : DataPortWrite(a, c.words);

    EXPECT_EQ(m.machine.trace().writesTo(DriverMachine::BracketPort()),
              (std::vector<uint32_t>{c.path, 0x00}));
    std::vector<Access> seen;
    for (const sim::TraceEntry& e : m.machine.trace().entries()) {
      if (!e.block) {
        continue;
      }
      const bool port = e.kind == sim::TraceKind::IoRead || e.kind == sim::TraceKind::IoWrite;
      const bool read = e.kind == sim::TraceKind::IoRead || e.kind == sim::TraceKind::MemRead;
      EXPECT_EQ(read, c.dataIn);
      // Port blocks at the data register, window copies from the window's start.
      EXPECT_EQ(e.address, port ? DriverMachine::CommandBlock() : kWindowBase);
      seen.push_back({port ? Space::Port : Space::Window, e.width, e.value});
    }
    EXPECT_EQ(seen, c.accesses);
    EXPECT_EQ(a.DataPointer, buffer.data());  // the callers advance it
  }
  EXPECT_TRUE(m.port.faults().empty());
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
