// The bench's waveform: one disk read through a driver build, recorded as a Value Change Dump,
// read back with a strict reader and checked for the sequence the ATA protocol and the driver
// fix (command written, BSY, DRQ and INTRQ, HwInterrupt after INTRQ, the data, the completion),
// and read by GTKWave's own reader (vcd2fst, then fst2vcd) to the same changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/bench/bus_waveform.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/block_store.h"
#include "tests/support/builds.h"
#include "tests/support/vcd_reader.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::VcdChange;
using test_support::VcdDump;
using test_support::VcdReader;

constexpr ULONG kSector = 512;
constexpr uint16_t kBlocks = 8;
constexpr uint32_t kLba = 16;

// The binary digits a reader gives for a signal of `bits` bits.
std::string Digits(uint32_t value, int bits) {
  std::string digits;
  for (int bit = bits - 1; bit >= 0; --bit) {
    digits += (value >> bit & 1) ? '1' : '0';
  }
  return digits;
}
std::string Byte(uint8_t value) {
  return Digits(value, 8);
}
std::string Word(uint32_t value) {
  return Digits(value, 32);
}

// A scratch file of the test, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix) {
    path_ = ::testing::TempDir() + "pellix_waveform_XXXXXX" + suffix;
    int fd = ::mkstemps(path_.data(), static_cast<int>(std::string(suffix).size()));
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One READ(10) of kBlocks blocks through `build` with `options`, recorded from the bench's start.
// The first request of a run goes by 32-bit programmed I/O, as long as the driver does not know
// whether interrupts arrive: a one-block read comes before the one looked at.
struct Recording {
  VcdDump dump;
  uint64_t started = 0;  // the file's time of the read's submission
  bool completed = false;
  UCHAR srbStatus = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> medium;
  size_t traceEntries = 0;  // what the trace recorded meanwhile
};

std::string RecordRead(const Build& build, const char* options, const std::string& path,
                       Recording* out) {
  sim::BenchSetup setup;
  setup.options = options;
  sim::Bench bench(build, setup);
  sim::AtaDiskConfig config;
  config.cylinders = 4;
  config.heads = 16;
  config.sectorsPerTrack = 32;
  config.lbaSectors = 4 * 16 * 32;
  config.multiwordDmaModes = 0x07;  // multiword DMA modes 0 to 2
  auto store = std::make_unique<sim::MemoryStore>(uint64_t{config.lbaSectors} * kSector);
  for (size_t i = 0; i < store->size(); ++i) {
    store->data()[i] = static_cast<uint8_t>(i * 7 + i / kSector);
  }
  out->medium.assign(store->data() + kLba * kSector, store->data() + (kLba + kBlocks) * kSector);
  bench.attach(0, std::make_unique<sim::AtaDisk>(config, std::move(store)));

  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return "cannot create " + path;
  }
  {
    sim::BusWaveform waveform(bench, file);
    bench.start();
    if (!bench.ready()) {
      std::fclose(file);
      return "the adapter did not start";
    }
    sim::ScsiRequest first = sim::ScsiRequest::Read10(0, 0, 1, kSector);
    if (!bench.execute(first).completed) {
      std::fclose(file);
      return "the first read did not complete";
    }
    sim::ScsiRequest read = sim::ScsiRequest::Read10(0, kLba, kBlocks, kSector);
    sim::RequestOutcome outcome = bench.execute(read);
    out->started = outcome.started * 1000;
    out->completed = outcome.completed;
    out->srbStatus = outcome.srbStatus;
    out->data.assign(read.data().begin(), read.data().end());
    out->traceEntries = bench.machine().trace().entries().size();
    if (!waveform.finish()) {
      std::fclose(file);
      return "the waveform was not written whole";
    }
  }
  std::fclose(file);
  std::string error;
  std::optional<VcdDump> dump = VcdReader::ReadFile(path, &error);
  if (!dump) {
    return error;
  }
  out->dump = std::move(*dump);
  return "";
}

// Times of the protocol's steps, each found after the one before.
class Steps {
 public:
  Steps(const VcdDump& dump, uint64_t from) : dump_(dump), last_(from) {}

  // The time `name` takes `value` at or after the last step found (plus `after`); a failure
  // names the step.
  uint64_t next(const std::string& name, const std::string& value, uint64_t after = 0) {
    std::optional<uint64_t> t = dump_.when("pellix." + name, value, last_ + after);
    if (!t) {
      ADD_FAILURE() << name << " never becomes " << value << " after " << last_;
      return last_;
    }
    last_ = *t;
    return *t;
  }
  // The first time at or after the last step at which `pred` holds for a change.
  template <typename Pred>
  uint64_t first(const char* what, Pred pred) {
    for (const VcdChange& c : dump_.changes) {
      if (c.time >= last_ && pred(c)) {
        last_ = c.time;
        return c.time;
      }
    }
    ADD_FAILURE() << what << " never happens after " << last_;
    return last_;
  }
  std::string at(const std::string& name, uint64_t time) const {
    return dump_.valueAt("pellix." + name, time);
  }
  uint64_t last() const { return last_; }

 private:
  const VcdDump& dump_;
  uint64_t last_;
};

// HwStartIo with the READ(10): the time it begins.
uint64_t ReadRequestStarts(Steps& s) {
  return s.first("HwStartIo of the READ(10)", [&s](const VcdChange& c) {
    return c.name == "pellix.port.HwStartIo" && c.value == "1" &&
           s.at("port.cdb", c.time) == Byte(SCSIOP_READ);
  });
}

void ExpectReadDelivered(const Recording& r) {
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(SRB_STATUS(r.srbStatus), SRB_STATUS_SUCCESS);
  EXPECT_TRUE(r.data == r.medium) << "the read returned other bytes than the medium's";
}

// The programmed-I/O read: the command byte written, BSY, then DRQ with INTRQ, HwInterrupt after
// INTRQ rises, the status read that drops INTRQ, the data block, DRQ down, the completion.
void ExpectPioRead(const Recording& r) {
  Steps s(r.dump, r.started);
  uint64_t start = ReadRequestStarts(s);
  uint64_t command = s.next("card0.ata.command_written", "event");
  EXPECT_GT(command, start);
  std::string written = s.at("card0.ata.command", command);
  EXPECT_TRUE(written == Byte(sim::ata::kCmdReadSectors) ||
              written == Byte(sim::ata::kCmdReadMultiple))
      << "command " << written;
  EXPECT_EQ(s.at("bus.iow", command), "1") << "the command byte comes with a write strobe";
  uint64_t busy = s.next("card0.ata.dev0.BSY", "1");
  uint64_t drq = s.next("card0.ata.dev0.DRQ", "1");
  EXPECT_GT(drq, busy);
  EXPECT_EQ(s.at("card0.ata.dev0.BSY", drq), "0") << "BSY is clear while DRQ is set";
  uint64_t intrq = s.next("card0.ata.INTRQ", "1");
  EXPECT_EQ(intrq, drq) << "the device interrupts as it offers the block";
  EXPECT_EQ(s.at("card0.host_irq", intrq), "1") << "the card's interrupt reaches the host";
  uint64_t isr = s.next("port.HwInterrupt", "1");
  EXPECT_GT(isr, intrq);
  uint64_t cleared = s.next("card0.ata.INTRQ", "0");
  EXPECT_EQ(s.at("port.HwInterrupt", cleared), "1") << "HwInterrupt reads Status";
  uint64_t data = s.first("a block read of the data register", [&s](const VcdChange& c) {
    return c.name == "pellix.bus.ior" && c.value == "1" && s.at("bus.count", c.time) != Word(1);
  });
  EXPECT_GT(data, cleared);
  uint64_t drqDown = s.next("card0.ata.dev0.DRQ", "0");
  EXPECT_GE(drqDown, data);
  uint64_t done = s.next("port.completed", "event");
  EXPECT_EQ(s.at("port.srb_status", done), Byte(SRB_STATUS_SUCCESS));
  EXPECT_EQ(s.at("card0.ata.dev0.BSY", done), "0");
  EXPECT_EQ(s.at("card0.ata.dev0.DRDY", done), "1");
  uint64_t leaves = s.next("port.HwInterrupt", "0");
  EXPECT_GT(leaves, done) << "the request completes inside HwInterrupt";
}

struct PioCase {
  const Build* build;
  const char* options;
  friend void PrintTo(const PioCase& c, std::ostream* os) {
    *os << c.build->name << " \"" << c.options << "\"";
  }
};

class BusWaveformPioRead : public ::testing::TestWithParam<PioCase> {};

TEST_P(BusWaveformPioRead, ShowsCommandBusyDataInterruptAndCompletion) {
  ScratchFile file(".vcd");
  Recording r;
  ASSERT_EQ(RecordRead(*GetParam().build, GetParam().options, file.path(), &r), "");
  ExpectReadDelivered(r);
  ExpectPioRead(r);
  EXPECT_EQ(r.dump.timescale, "1ns");
  EXPECT_EQ(r.traceEntries, 0u) << "the waveform does not make the trace record";
  // The device at position 1 is absent: its signals float.
  EXPECT_EQ(r.dump.valueAt("pellix.card0.ata.dev1.BSY", r.dump.lastTime), "z");
}

INSTANTIATE_TEST_SUITE_P(Builds, BusWaveformPioRead,
                         ::testing::Values(PioCase{&test_support::kNtCardBus, "pio32"},
                                           PioCase{&test_support::kW9xPc16, ""}),
                         [](const auto& info) { return std::string(info.param.build->name); });

// The 16-bit card: the data block goes through the data port selected by CardControl, and the
// card's interrupt output is a pulse that shows although it ends within the step that began it.
TEST(BusWaveform, SixteenBitCardShowsItsDataPathAndInterruptPulse) {
  ScratchFile file(".vcd");
  Recording r;
  ASSERT_EQ(RecordRead(test_support::kW9xPc16, "", file.path(), &r), "");
  Steps s(r.dump, r.started);
  ReadRequestStarts(s);
  uint64_t pulse = s.next("card0.irq", "1");
  uint64_t pulseEnds = s.next("card0.irq", "0");
  EXPECT_GT(pulseEnds, pulse);
  EXPECT_LT(pulseEnds - pulse, 1000u) << "the pulse lasts less than a microsecond";
  uint64_t path = s.next("card0.path", "port32");
  EXPECT_EQ(s.at("card0.cardcontrol", path), Byte(0x09));
  s.next("card0.ata.dev0.DRQ", "0");
  uint64_t closed = s.next("card0.path", "none");
  EXPECT_EQ(s.at("card0.cardcontrol", closed), Byte(0x00));
  EXPECT_EQ(r.dump.codeOf.count("pellix.card0.engine.start"), 0u) << "a 16-bit card has no engine";
}

// Bus-master DMA on the CardBus card: READ DMA, the engine started, DMARQ and DMACK while the
// segment moves into memory, INTRQ at the end, HwInterrupt, the engine stopped, the completion.
TEST(BusWaveform, DmaReadShowsTheEngineAndTheDmaHandshake) {
  ScratchFile file(".vcd");
  Recording r;
  ASSERT_EQ(RecordRead(test_support::kNtCardBus, "dmabm", file.path(), &r), "");
  ExpectReadDelivered(r);
  Steps s(r.dump, r.started);
  uint64_t start = ReadRequestStarts(s);
  uint64_t command = s.next("card0.ata.command_written", "event");
  EXPECT_GT(command, start);
  EXPECT_EQ(s.at("card0.ata.command", command), Byte(sim::ata::kCmdReadDma));
  uint64_t engine = s.next("card0.engine.start", "1");
  EXPECT_EQ(s.at("card0.engine.dir", engine), "1") << "device to memory";
  EXPECT_EQ(s.at("card0.engine.dma", engine), "1");
  uint64_t request = s.next("card0.ata.dev0.DMARQ", "1");
  EXPECT_EQ(s.at("card0.ata.DMARQ", request), "1");
  uint64_t ack = s.next("card0.ata.DMACK", "1");
  EXPECT_EQ(s.at("card0.engine.busy", ack), "1");
  s.next("card0.ata.dev0.DMARQ", "0");
  uint64_t ackDown = s.next("card0.ata.DMACK", "0");
  std::vector<VcdChange> moves = r.dump.of("pellix.card0.engine.mem_bytes");
  EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [&](const VcdChange& c) {
    return c.time >= ack && c.time <= ackDown && c.value == Word(kBlocks * kSector);
  })) << "the engine moves the request's bytes into memory while DMACK is asserted";
  uint64_t intrq = s.next("card0.ata.INTRQ", "1");
  EXPECT_EQ(s.at("card0.ata.dev0.BSY", intrq), "0");
  EXPECT_EQ(s.at("card0.ata.dev0.DRQ", intrq), "0");
  s.next("port.HwInterrupt", "1");
  s.next("card0.engine.start", "0");
  uint64_t done = s.next("port.completed", "event");
  EXPECT_EQ(s.at("port.srb_status", done), Byte(SRB_STATUS_SUCCESS));
}

// A recorder attached to a bench that runs already starts its file at the time now, and a change
// made outside the machine's steps (the card pulled out between requests) shows once the
// recorder is told to look.
TEST(BusWaveform, ShowsTheCardPulledOutWhenItLooks) {
  ScratchFile file(".vcd");
  sim::BenchSetup setup;
  sim::Bench bench(test_support::kNtCardBus, setup);
  bench.attach(0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
  bench.start();
  std::FILE* out = std::fopen(file.path().c_str(), "w");
  ASSERT_NE(out, nullptr);
  const uint64_t attached = bench.machine().clock().now() * 1000;
  uint64_t pulled = 0;
  {
    sim::BusWaveform waveform(bench, out);
    bench.machine().clock().advance(1000);
    pulled = bench.machine().clock().now() * 1000;
    bench.machine().removeCard();
    waveform.sample();
    ASSERT_TRUE(waveform.finish());
  }
  std::fclose(out);
  std::string error;
  std::optional<VcdDump> dump = VcdReader::ReadFile(file.path(), &error);
  ASSERT_TRUE(dump) << error;
  ASSERT_FALSE(dump->changes.empty());
  EXPECT_EQ(dump->changes.front().time, attached) << "the first values stand at the time now";
  EXPECT_EQ(dump->valueAt("pellix.card0.present", attached), "1");
  EXPECT_EQ(dump->when("pellix.card0.present", "0"), pulled);
  EXPECT_EQ(dump->lastTime / 1000, pulled / 1000)
      << "the file ends in the microsecond the recorder finished";
}

// A two-card machine: each card has its own group of signals, and a read through the second
// card's adapter moves only the second card's channel.
TEST(BusWaveform, TwoCardsShowEachTheirOwnChannel) {
  ScratchFile file(".vcd");
  sim::BenchSetup setup;
  setup.secondCard = sim::SecondCardSetup{};
  sim::Bench bench(test_support::kNtCardBus, setup);
  bench.attachTo(0, 0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
  bench.attachTo(1, 0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
  std::FILE* out = std::fopen(file.path().c_str(), "w");
  ASSERT_NE(out, nullptr);
  sim::RequestOutcome outcome;
  {
    sim::BusWaveform waveform(bench, out);
    bench.start();
    ASSERT_TRUE(bench.ready(1));
    sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 0, 1, kSector);
    outcome = bench.execute(read, sim::Bench::kRequestLimit, 1);
    ASSERT_TRUE(waveform.finish());
  }
  std::fclose(out);
  ASSERT_TRUE(outcome.completed);
  std::string error;
  std::optional<VcdDump> dump = VcdReader::ReadFile(file.path(), &error);
  ASSERT_TRUE(dump) << error;
  auto writesDuringTheRead = [&](const char* card) {
    unsigned n = 0;
    for (const VcdChange& c : dump->of(std::string("pellix.") + card + ".ata.command_written")) {
      n += c.time >= outcome.started * 1000 && c.time <= outcome.ended * 1000 + 999 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GE(writesDuringTheRead("card1"), 1u);
  EXPECT_EQ(writesDuringTheRead("card0"), 0u);
  EXPECT_TRUE(dump->when("pellix.card1.ata.dev0.BSY", "1", outcome.started * 1000));
}

// A disk that stops interrupting: the driver's timer entry runs, the port driver's time-out calls
// HwResetBus, and the request leaves with SRB_STATUS_BUS_RESET: each shows as its marker.
TEST(BusWaveform, TimeOutShowsTheTimerAndTheResetEntries) {
  ScratchFile file(".vcd");
  sim::BenchSetup setup;
  sim::Bench bench(test_support::kNtCardBus, setup);
  sim::AtaDisk* disk = bench.attach(0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
  std::FILE* out = std::fopen(file.path().c_str(), "w");
  ASSERT_NE(out, nullptr);
  sim::RequestOutcome outcome;
  {
    sim::BusWaveform waveform(bench, out);
    bench.start();
    sim::ScsiRequest first = sim::ScsiRequest::Read10(0, 0, 1, kSector);
    ASSERT_TRUE(bench.execute(first).completed);
    disk->faults().noInterrupt = true;
    sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 0, kBlocks, kSector);
    outcome = bench.execute(read);
    ASSERT_TRUE(waveform.finish());
  }
  std::fclose(out);
  ASSERT_TRUE(outcome.completed);
  ASSERT_EQ(outcome.by, sim::CompletedBy::CompleteRequest);
  std::string error;
  std::optional<VcdDump> dump = VcdReader::ReadFile(file.path(), &error);
  ASSERT_TRUE(dump) << error;
  Steps s(*dump, outcome.started * 1000);
  s.next("port.HwStartIo", "1");
  uint64_t timer = s.next("port.timer", "1");
  EXPECT_EQ(s.at("port.entry", timer), "timer");
  uint64_t reset = s.next("port.HwResetBus", "1");
  EXPECT_EQ(reset / 1000 - outcome.started,
            sim::Micros{sim::ScsiRequest::kTimeOutSeconds} * 1'000'000)
      << "HwResetBus comes when the request's time-out has passed";
  uint64_t done = s.next("port.completed", "event");
  EXPECT_EQ(s.at("port.srb_status", done), Byte(SRB_STATUS_BUS_RESET));
  EXPECT_EQ(s.at("port.HwResetBus", done), "1") << "the reset ends the request it interrupts";
}

// Recording changes nothing in the machine: the same reads with and without the recorder give
// the same trace, access for access, at the same virtual times.
TEST(BusWaveform, LeavesTheMachineAsItRuns) {
  auto traceOfRead = [](bool record) {
    sim::BenchSetup setup;
    setup.options = "dmabm";
    setup.trace = true;
    sim::Bench bench(test_support::kNtCardBus, setup);
    bench.attach(0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
    ScratchFile file(".vcd");
    std::FILE* out = std::fopen(file.path().c_str(), "w");
    std::unique_ptr<sim::BusWaveform> waveform;
    if (record) {
      waveform = std::make_unique<sim::BusWaveform>(bench, out);
    }
    bench.start();
    for (uint16_t blocks : {1, 64}) {
      sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 0, blocks, kSector);
      EXPECT_TRUE(bench.execute(read).completed);
    }
    waveform.reset();
    std::fclose(out);
    return bench.machine().trace().format();
  };
  std::string plain = traceOfRead(false);
  std::string recorded = traceOfRead(true);
  EXPECT_GT(plain.size(), 1000u);
  if (plain != recorded) {
    auto [a, b] = std::mismatch(plain.begin(), plain.end(), recorded.begin(), recorded.end());
    size_t line = plain.rfind('\n', static_cast<size_t>(a - plain.begin()));
    line = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << "the trace differs when the waveform is recorded, from:\n"
                  << plain.substr(line, 200) << "\nagainst:\n"
                  << recorded.substr(line, 200);
  }
}

// Every processor access, notification and entry is a step of its own: within one microsecond
// the steps are 1 ns apart, and no time stamp of the file repeats or goes back (the reader
// refuses that).
TEST(BusWaveform, StepsWithinAMicrosecondAreOneNanosecondApart) {
  ScratchFile file(".vcd");
  Recording r;
  ASSERT_EQ(RecordRead(test_support::kNtCardBus, "pio32", file.path(), &r), "");
  Steps s(r.dump, r.started);
  ReadRequestStarts(s);
  uint64_t isr = s.next("port.HwInterrupt", "1");
  uint64_t intrq = r.dump.when("pellix.card0.ata.INTRQ", "1", isr - 999).value_or(0);
  EXPECT_EQ(intrq / 1000, isr / 1000) << "HwInterrupt runs in the microsecond INTRQ rose";
  EXPECT_EQ(isr - intrq, 1u);
}

// GTKWave's reader takes the file to the same changes: vcd2fst reads it into GTKWave's own
// format, fst2vcd writes that back, and both dumps hold the same values at the same times.
TEST(BusWaveform, GtkwaveReadsTheSameChanges) {
  if (std::system("command -v vcd2fst >/dev/null 2>&1 && command -v fst2vcd >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "vcd2fst and fst2vcd not found (Debian: apt-get install gtkwave)";
  }
  ScratchFile vcd(".vcd");
  ScratchFile fst(".fst");
  ScratchFile back(".vcd");
  Recording r;
  ASSERT_EQ(RecordRead(test_support::kNtCardBus, "dmabm", vcd.path(), &r), "");
  std::string convert = "vcd2fst '" + vcd.path() + "' '" + fst.path() + "' >/dev/null 2>&1 && " +
                        "fst2vcd '" + fst.path() + "' > '" + back.path() + "' 2>/dev/null";
  ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
  std::string error;
  std::optional<VcdDump> again = VcdReader::ReadFile(back.path(), &error);
  ASSERT_TRUE(again) << "fst2vcd's dump: " << error;
  std::vector<VcdChange> ours = r.dump.changes;
  std::vector<VcdChange> theirs = again->changes;
  ASSERT_GT(ours.size(), 1000u);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours.size(), theirs.size());
  auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (a != ours.end() || b != theirs.end()) {
    ADD_FAILURE() << "first difference: ours "
                  << (a != ours.end() ? std::to_string(a->time) + " " + a->name + "=" + a->value
                                      : "none")
                  << ", GTKWave's "
                  << (b != theirs.end() ? std::to_string(b->time) + " " + b->name + "=" + b->value
                                        : "none");
  }
  EXPECT_EQ(again->codeOf.size(), r.dump.codeOf.size());
}

}  // namespace
}  // namespace pellix
