// The machine's foundations: virtual time with events, the I/O port space and the physical
// address space with RAM, host memory and device regions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/hw/clock.h"
#include "sim/hw/io_space.h"
#include "sim/hw/memory_space.h"

namespace pellix::sim {
namespace {

TEST(Clock, EventsRunInTimeOrderAtTheirOwnInstant) {
  Clock clock;
  std::vector<std::pair<int, Micros>> ran;
  clock.scheduleAt(300, [&] { ran.push_back({3, clock.now()}); });
  clock.scheduleAt(100, [&] { ran.push_back({1, clock.now()}); });
  clock.scheduleAt(100, [&] { ran.push_back({2, clock.now()}); });  // same instant: FIFO
  auto cancelled = clock.scheduleAt(200, [&] { ran.push_back({9, clock.now()}); });
  EXPECT_TRUE(clock.cancel(cancelled));
  EXPECT_FALSE(clock.cancel(cancelled));

  clock.advance(250);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (std::pair<int, Micros>{1, 100}));
  EXPECT_EQ(ran[1], (std::pair<int, Micros>{2, 100}));
  EXPECT_EQ(clock.now(), 250u);

  // An event may schedule another inside the same advance.
  clock.scheduleIn(10, [&] { clock.scheduleIn(5, [&] { ran.push_back({4, clock.now()}); }); });
  clock.advance(1000);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[2], (std::pair<int, Micros>{4, 265}));
  EXPECT_EQ(ran[3], (std::pair<int, Micros>{3, 300}));
  EXPECT_EQ(clock.now(), 1250u);
}

struct Latch : IoTarget {
  uint32_t last = 0;
  unsigned lastWidth = 0;
  uint32_t ioRead(uint32_t offset, unsigned) override { return 0x12345600u | offset; }
  void ioWrite(uint32_t, unsigned width, uint32_t value) override {
    last = value;
    lastWidth = width;
  }
};

TEST(IoSpace, RoutesClaimedPortsAndFloatsElsewhere) {
  Clock clock;
  Trace trace(clock);
  trace.enable();
  IoSpace io(&trace);
  Latch latch;
  ASSERT_TRUE(io.map(0x1F0, 8, &latch));
  EXPECT_FALSE(io.map(0x1F4, 8, &latch));  // overlap refused

  EXPECT_EQ(io.read8(0x1F3), 0x03);
  EXPECT_EQ(io.read16(0x1F0), 0x5600);
  EXPECT_EQ(io.read8(0x1F8), 0xFF);
  EXPECT_EQ(io.read32(0x300), 0xFFFFFFFFu);
  io.write8(0x1F7, 0xEC);
  EXPECT_EQ(latch.last, 0xECu);
  EXPECT_EQ(latch.lastWidth, 1u);

  uint16_t words[4];
  io.readBlock(0x400, 2, words, 4);  // unclaimed block reads float
  for (uint16_t w : words) {
    EXPECT_EQ(w, 0xFFFF);
  }
  EXPECT_EQ(trace.writesTo(0x1F7), std::vector<uint32_t>{0xEC});
  EXPECT_EQ(trace.entries().size(), 6u);
}

struct Window : MemoryTarget {
  uint8_t bytes[64] = {};
  uint32_t memRead(uint32_t offset, unsigned width) override {
    uint32_t v = 0;
    std::memcpy(&v, bytes + offset, width);
    return v;
  }
  void memWrite(uint32_t offset, unsigned width, uint32_t value) override {
    std::memcpy(bytes + offset, &value, width);
  }
};

TEST(MemorySpace, DmaCrossesRegionsAndReportsHoles) {
  MemorySpace mem;
  uint8_t* low = mem.mapRam(0x1000, 0x1000);
  ASSERT_NE(low, nullptr);
  std::vector<uint8_t> scattered(0x1000);
  ASSERT_TRUE(mem.mapHost(0x2000, scattered.data(), 0x1000));  // adjoins the RAM page
  EXPECT_EQ(mem.mapRam(0x2800, 0x100), nullptr);               // overlap refused

  std::vector<uint8_t> pattern(0x200);
  for (size_t i = 0; i < pattern.size(); ++i) {
    pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  EXPECT_TRUE(mem.dmaToMemory(0x1F00, pattern.data(), pattern.size()));
  EXPECT_EQ(std::memcmp(low + 0xF00, pattern.data(), 0x100), 0);
  EXPECT_EQ(std::memcmp(scattered.data(), pattern.data() + 0x100, 0x100), 0);

  std::vector<uint8_t> back(0x200);
  EXPECT_TRUE(mem.dmaFromMemory(0x1F00, back.data(), back.size()));
  EXPECT_EQ(back, pattern);

  // Past the end of the mapped pages: the hole reads all ones and the copy says so.
  EXPECT_FALSE(mem.dmaFromMemory(0x2F00, back.data(), back.size()));
  EXPECT_EQ(back[0x100], 0xFF);
  EXPECT_EQ(back[0x1FF], 0xFF);

  Window window;
  ASSERT_TRUE(mem.mapDevice(0xD0000, 64, &window));
  mem.write(0xD0008, 4, 0x11450000u | 0x8008u);
  EXPECT_EQ(mem.read(0xD0008, 2), 0x8008u);
  EXPECT_EQ(mem.read(0xE0000, 1), 0xFFu);
}

}  // namespace
}  // namespace pellix::sim
