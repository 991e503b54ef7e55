// A 64 MiB read through a whole driver build, as pellixsim runs one: the Windows NT CardBus build
// on the bench with a 64 MiB disk in memory, in 64 KiB READ(10) requests, by each transfer method
// its options choose. Beside host time it reports, in the same run:
//   vs_memcpy        memcpy of the same 64 MiB in 64 KiB pieces, divided by the read's host time
//                    (1 would be memcpy speed); both are the thread's processor time, so that
//                    the other processes of a loaded machine do not count, and the copy runs
//                    after every read of the image, so that both see the same machine (its load
//                    and clock change in the course of a run); the label says whether it meets
//                    the aim (0.5 for engine DMA, 0.2 for programmed I/O);
//   virtual_MBps     bytes per second of virtual time, requests included;
//   wire_MBps        what the modelled wire allows on the path that moved the data (the card's
//                    timing for the device, wire_timing.h), named in the label;
//   virtual_vs_wire  the two divided (1 means the requests cost nothing beyond the wire; the
//                    aim is within 10 %).
// BM_ReadDmaWaveform reads the same with the bench's waveform (pellixsim --vcd) written to a
// scratch file: its host time against BM_ReadDma is what recording costs, and vcd_MB the file's
// size per 64 MiB read.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/bus_waveform.h"
#include "sim/bench/scsi_request.h"
#include "sim/bench/builds.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/block_store.h"

namespace {

using namespace pellix;

constexpr uint32_t kImageBytes = 64u << 20;
constexpr uint32_t kRequestBytes = 64u << 10;
constexpr uint16_t kBlocksPerRequest = kRequestBytes / 512;
constexpr uint32_t kRequests = kImageBytes / kRequestBytes;

// Processor time of this thread, in nanoseconds.
double ThreadNanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Host nanoseconds of one reference copy: 64 MiB in 64 KiB pieces, as the read moves them.
double MemcpyNanos() {
  static std::vector<uint8_t> image(kImageBytes, 0x5A);
  static std::vector<uint8_t> piece(kRequestBytes);
  double began = ThreadNanos();
  for (uint32_t c = 0; c < kRequests; ++c) {
    std::memcpy(piece.data(), image.data() + size_t{c} * kRequestBytes, kRequestBytes);
    // The copy's destination escapes, so that no compiler drops the copy as unread.
    benchmark::DoNotOptimize(piece.data());
    benchmark::ClobberMemory();
  }
  return ThreadNanos() - began;
}

std::unique_ptr<sim::MemoryStore> Image() {
  std::vector<uint8_t> bytes(kImageBytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  }
  return std::make_unique<sim::MemoryStore>(std::move(bytes));
}

constexpr const char* kPathNames[sim::kDataPaths] = {"PIO 32-bit", "PIO 16-bit", "engine DMA",
                                                     "engine PIO", "memory window"};

void ReadImage(benchmark::State& state, const char* options, bool waveform = false) {
  MemcpyNanos();  // the reference's buffers, made before the first timed copy
  sim::BenchSetup setup;
  setup.options = options;
  sim::Bench bench(sim::kNtCardBus, std::move(setup));
  sim::AtaDiskConfig disk;
  disk.cylinders = 8192;
  disk.heads = 16;
  disk.sectorsPerTrack = 1;
  disk.lbaSectors = kImageBytes / 512;
  bench.attach(0, std::make_unique<sim::AtaDisk>(disk, Image()));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> dump(waveform ? std::tmpfile() : nullptr,
                                                       &std::fclose);
  if (waveform && !dump) {
    state.SkipWithError("no scratch file for the waveform");
    return;
  }
  std::unique_ptr<sim::BusWaveform> recorder;
  if (dump) {
    recorder = std::make_unique<sim::BusWaveform>(bench, dump.get());
  }
  bench.start();
  if (!bench.ready()) {
    state.SkipWithError("the adapter did not start");
    return;
  }
  sim::Machine& machine = bench.machine();
  sim::DataPathCount before[sim::kDataPaths];
  for (size_t p = 0; p < sim::kDataPaths; ++p) {
    before[p] = machine.channel().dataCount(static_cast<sim::DataPath>(p));
  }
  sim::Micros virtualBefore = machine.clock().now();
  long dumpBefore = dump ? std::ftell(dump.get()) : 0;
  sim::PageBytes buffer;
  double took = 0;
  double memcpyNanos = 0;
  for (auto _ : state) {
    double began = ThreadNanos();
    for (uint32_t r = 0; r < kRequests; ++r) {
      sim::ScsiRequest request = sim::ScsiRequest::Read10(
          0, r * kBlocksPerRequest, kBlocksPerRequest, 512, std::move(buffer));
      sim::RequestOutcome o = bench.execute(request);
      if (!o.completed || SRB_STATUS(o.srbStatus) != SRB_STATUS_SUCCESS) {
        state.SkipWithError("a request failed");
        return;
      }
      buffer = request.takeData();
      bench.port().forgetFinished();  // as pellixsim does: a long run keeps only counts
    }
    took += ThreadNanos() - began;
    state.PauseTiming();
    memcpyNanos += MemcpyNanos();
    state.ResumeTiming();
  }
  double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
  double vsMemcpy = memcpyNanos / took;
  state.counters["vs_memcpy"] = vsMemcpy;
  double virtualSeconds =
      static_cast<double>(machine.clock().now() - virtualBefore) / 1e6 / iterations;
  double virtualMBps = kImageBytes / virtualSeconds / 1e6;
  size_t path = 0;
  uint64_t pathBytes = 0;
  uint64_t pathWire = 0;
  for (size_t p = 0; p < sim::kDataPaths; ++p) {
    const sim::DataPathCount& after = machine.channel().dataCount(static_cast<sim::DataPath>(p));
    if (after.bytes - before[p].bytes > pathBytes) {
      path = p;
      pathBytes = after.bytes - before[p].bytes;
      pathWire = after.wireNanos - before[p].wireNanos;
    }
  }
  double wireMBps = pathWire == 0 ? 0 : static_cast<double>(pathBytes) * 1e3 / pathWire;
  double aim = path == static_cast<size_t>(sim::DataPath::EngineDma) ? 0.5 : 0.2;
  bool nearWire = wireMBps != 0 && virtualMBps >= 0.9 * wireMBps && virtualMBps <= 1.1 * wireMBps;
  char verdict[96];
  // The aims are the read's own; with the waveform written the row shows what recording costs.
  std::snprintf(verdict, sizeof verdict, "; aims: %.1fx memcpy %s, virtual within 10%% of wire %s",
                aim, vsMemcpy >= aim ? "met" : "NOT met", nearWire ? "met" : "NOT met");
  state.SetLabel(std::string(options) + ": " + kPathNames[path] +
                 (dump ? "; with the waveform" : verdict));
  state.counters["virtual_MBps"] = virtualMBps;
  state.counters["wire_MBps"] = wireMBps;
  state.counters["virtual_vs_wire"] = wireMBps == 0 ? 0 : virtualMBps / wireMBps;
  if (dump) {
    state.counters["vcd_MB"] =
        static_cast<double>(std::ftell(dump.get()) - dumpBefore) / 1e6 / iterations;
  }
}

void BM_ReadPio32(benchmark::State& state) {
  ReadImage(state, "pio32");
}
void BM_ReadPio16(benchmark::State& state) {
  ReadImage(state, "pio16");
}
void BM_ReadDma(benchmark::State& state) {
  ReadImage(state, "dmabm");
}
void BM_ReadPioEngine(benchmark::State& state) {
  ReadImage(state, "piobm");
}
void BM_ReadDmaWaveform(benchmark::State& state) {
  ReadImage(state, "dmabm", true);
}

BENCHMARK(BM_ReadPio32)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadPio16)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadDma)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadPioEngine)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReadDmaWaveform)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
