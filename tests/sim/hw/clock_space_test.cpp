// The machine's foundations: virtual time with events, the I/O port space and the physical
// address space with RAM, host memory and device regions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/hw/address_ranges.h"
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

// Slots of ran and cancelled events are reused; an old identifier never reaches the new event.
TEST(Clock, IdentifiersOfPastEventsStayPastWhenTheirSlotIsReused) {
  Clock clock;
  std::vector<int> ran;
  Clock::EventId first = clock.scheduleIn(10, [&] { ran.push_back(1); });
  EXPECT_TRUE(clock.pending(first));
  EXPECT_TRUE(clock.cancel(first));
  Clock::EventId second = clock.scheduleIn(10, [&] { ran.push_back(2); });
  EXPECT_NE(second, first);
  EXPECT_FALSE(clock.pending(first));
  EXPECT_FALSE(clock.cancel(first));
  EXPECT_TRUE(clock.pending(second));
  clock.advance(10);
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_FALSE(clock.pending(second));
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_FALSE(clock.nextEventTime().has_value());
}

// Many events scheduled and cancelled (as a watch per request is) leave only the pending ones.
TEST(Clock, CancelledEventsDoNotPileUp) {
  Clock clock;
  int ran = 0;
  for (int i = 0; i < 10000; ++i) {
    Clock::EventId watch = clock.scheduleIn(60'000'000, [&] { ran += 100; });
    clock.scheduleIn(5, [&] { ++ran; });
    clock.advance(5);
    clock.cancel(watch);
  }
  EXPECT_EQ(ran, 10000);
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_FALSE(clock.nextEventTime().has_value());
  clock.advance(120'000'000);
  EXPECT_EQ(ran, 10000);
}

// A step with more captures than fit in an action itself still runs, once, and is released.
TEST(Clock, LargeStepsRunAndAreReleased) {
  Clock clock;
  auto alive = std::make_shared<int>(0);
  std::array<uint64_t, 32> big{};
  big[31] = 7;
  uint64_t seen = 0;
  clock.scheduleIn(1, [&seen, big, alive] { seen = big[31] + static_cast<uint64_t>(*alive); });
  Clock::EventId dropped = clock.scheduleIn(2, [big, alive] { (void)big; });
  EXPECT_EQ(alive.use_count(), 3);
  clock.cancel(dropped);
  EXPECT_EQ(alive.use_count(), 2);
  clock.advance(5);
  EXPECT_EQ(seen, 7u);
  EXPECT_EQ(alive.use_count(), 1);
}

// The range lookup shared by the I/O space, the memory space and the physical pages.
TEST(AddressRanges, FindsHoldersAndRefusesOverlapsUpToTheTopOfTheSpace) {
  AddressRanges<uint32_t, int> ranges;
  EXPECT_TRUE(ranges.insert(0x1000, 0x100, 1));
  EXPECT_TRUE(ranges.insert(0xFFFFF000u, 0x1000, 2));  // ends at the top of the space
  struct Case {
    uint32_t base, length;
    bool fits;
  };
  for (const Case& c :
       {Case{0x0F00, 0x100, true}, Case{0x0F00, 0x101, false}, Case{0x1100, 0x10, true},
        Case{0x10FF, 1, false}, Case{0x1080, 1, false}, Case{0xFFFFEFFFu, 1, true},
        Case{0xFFFFEFFFu, 2, false}, Case{0xFFFFFFFFu, 1, false}, Case{0x2000, 0, false}}) {
    EXPECT_EQ(!ranges.overlaps(c.base, c.length) && c.length != 0, c.fits)
        << std::hex << c.base << " + " << c.length;
  }
  ASSERT_NE(ranges.find(0x10FF), nullptr);
  EXPECT_EQ(ranges.find(0x10FF)->value, 1);
  EXPECT_EQ(ranges.find(0x10FF)->offset(0x10FF), 0xFFu);
  EXPECT_EQ(ranges.find(0x1100), nullptr);
  EXPECT_EQ(ranges.find(0xFFFFFFFFu)->value, 2);
  EXPECT_EQ(ranges.after(0x1100)->base, 0xFFFFF000u);
  EXPECT_TRUE(ranges.erase(0x1000));
  EXPECT_EQ(ranges.find(0x1000), nullptr);  // the remembered range goes with it
  EXPECT_FALSE(ranges.erase(0x1000));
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
