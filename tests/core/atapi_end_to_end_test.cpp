// ATAPI devices through the whole driver of all four builds: a CD-ROM with an ISO 9660 image
// made by genisoimage, read whole through every data path of each build, with the card's
// interrupts and without them, and compared with the image (and the copy listed by isoinfo); a
// MODE SENSE(6) answered through the conversion from the drive's MODE SENSE(10); a tape written
// and read back in fixed blocks with filemarks, SPACE and REWIND.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/atapi_tape.h"
#include "sim/hw/block_store.h"
#include "tests/support/driver_bench.h"
#include "tests/support/port_faults.h"
#include "tests/support/random_bytes.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using test_support::Build;
using test_support::DriverBench;
using test_support::SetupWith;

constexpr ULONG kCdBlock = 2048;
constexpr uint16_t kBlocksPerRead = 32;  // 64 KiB a request, as a class driver reads
constexpr UCHAR kCdTarget = 1;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    pclose(pipe);
  }
  return out;
}

bool HaveIsoTools() {
  return std::system(
             "command -v genisoimage >/dev/null 2>&1 && command -v isoinfo >/dev/null 2>&1") == 0;
}

// One ISO image for the whole program: a directory with a text file and 300 000 random bytes
// (so that reads cross many 64 KiB requests and end in a partial one), made by genisoimage.
class IsoImage {
 public:
  static const IsoImage& Get() {
    static IsoImage image;
    return image;
  }
  fs::path dir;
  fs::path path;
  std::vector<uint8_t> bytes;

 private:
  IsoImage() {
    dir = fs::temp_directory_path() / ("pellix_atapi_" + std::to_string(::getpid()));
    fs::create_directories(dir / "src" / "DOCS");
    const std::vector<uint8_t> data = test_support::RandomBytes(300000, 14);
    WriteFile(dir / "src" / "DATA.BIN", data);
    const std::string text = "Pellix CD-ROM test disc\n";
    WriteFile(dir / "src" / "DOCS" / "README.TXT", {text.begin(), text.end()});
    path = dir / "disc.iso";
    const std::string command = "genisoimage -quiet -V PELLIX -o '" + path.string() + "' '" +
                                (dir / "src").string() + "' 2>&1";
    Shell(command);
    bytes = ReadFile(path);
  }
};

// The driver of one build on a machine with a small disk at position 0 and a CD-ROM (or tape) at
// position 1, started and found.
class AtapiBench {
 public:
  AtapiBench(const Build& build, const std::string& options, bool interrupts,
             std::unique_ptr<sim::AtaDevice> device)
      : bench(build, SetupWith([&](sim::BenchSetup& s) { s.options = options; })) {
    bench.attachDisk(0);
    bench.attach(kCdTarget, std::move(device));
    bench.machine.setInterruptDelivered(interrupts);
    bench.start();
  }
  ~AtapiBench() { test_support::ExpectNoPortFaults(bench.port); }

  UCHAR Run(sim::ScsiRequest& r) {
    bench.port.submit(r.srb());
    EXPECT_TRUE(bench.port.runUntilComplete(r.srb(), 120'000'000)) << "request never completed";
    return r.block().SrbStatus;
  }

  // Reads `blocks` blocks of 2048 bytes from block 0 in requests of 64 KiB.
  std::vector<uint8_t> ReadDisc(uint32_t blocks) {
    std::vector<uint8_t> out;
    for (uint32_t lba = 0; lba < blocks; lba += kBlocksPerRead) {
      const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBlocksPerRead, blocks - lba));
      sim::ScsiRequest r = sim::ScsiRequest::Read10(kCdTarget, lba, count, kCdBlock);
      const UCHAR status = Run(r);
      EXPECT_EQ(status, SRB_STATUS_SUCCESS) << "block " << lba;
      if (status != SRB_STATUS_SUCCESS) {
        break;
      }
      out.insert(out.end(), r.data().begin(), r.data().end());
    }
    return out;
  }

  DriverBench bench;
};

std::unique_ptr<sim::AtapiCdrom> CdromWith(const fs::path& image, bool packetInterrupt) {
  sim::AtapiConfig config;
  config.packetDrqInterrupt = packetInterrupt;
  return std::make_unique<sim::AtapiCdrom>(config, sim::FileStore::open(image.string(), true));
}

// ---- The read matrix ---------------------------------------------------------------------------

struct ReadCase {
  const Build* build;
  const char* options;
  const char* name;
  bool interrupts;
  bool packetInterrupt;  // the drive asks for the packet with an interrupt
};

std::vector<ReadCase> ReadMatrix() {
  std::vector<ReadCase> out;
  for (const Build* build : sim::kAllBuilds) {
    std::vector<std::pair<const char*, const char*>> paths;
    if (build->cardBus) {
      paths = {{"pio32", "Pio32"},
               {"pio16", "Pio16"},
               {"dmabm", "Dma"},
               {"", "EnginePio"},
               {"pio32 poll1", "PolledPhase"}};
    } else if (build->hostNt) {
      paths = {{"", "Ports"}};
    } else {
      paths = {{"", "Ports"}, {"pio", "Pio"}, {"mmio", "Mmio"}};
    }
    for (const auto& [options, name] : paths) {
      for (int bits = 0; bits < 4; ++bits) {
        out.push_back({build, options, name, (bits & 1) != 0, (bits & 2) != 0});
      }
    }
  }
  return out;
}

std::string ReadCaseName(const ::testing::TestParamInfo<ReadCase>& info) {
  const ReadCase& c = info.param;
  return std::string(c.build->name) + "_" + c.name + (c.interrupts ? "_Interrupts" : "_Polled") +
         (c.packetInterrupt ? "_PacketByInterrupt" : "_PacketByDrq");
}

class CdromRead : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    if (!HaveIsoTools()) {
      GTEST_SKIP() << "genisoimage and isoinfo are needed (Debian package genisoimage)";
    }
  }
};

TEST_P(CdromRead, TheWholeDiscReadsBackAsTheImage) {
  const ReadCase& c = GetParam();
  const IsoImage& iso = IsoImage::Get();
  ASSERT_GT(iso.bytes.size(), 300000u) << "genisoimage made no image";
  ASSERT_EQ(iso.bytes.size() % kCdBlock, 0u);
  std::string options = c.options;
  if (!c.build->cardBus && !c.interrupts) {
    options += " noint";
  }
  AtapiBench b(*c.build, options, c.interrupts, CdromWith(iso.path, c.packetInterrupt));
  ASSERT_TRUE(b.bench.found());
  const auto blocks = static_cast<uint32_t>(iso.bytes.size() / kCdBlock);
  const std::vector<uint8_t> copy = b.ReadDisc(blocks);
  ASSERT_EQ(copy.size(), iso.bytes.size());
  EXPECT_TRUE(copy == iso.bytes) << "the bytes read differ from the image";

  // The copy is an ISO 9660 image that a standard tool lists.
  const fs::path copyPath = iso.dir / (std::string("copy_") + ReadCaseName({c, 0}) + ".iso");
  WriteFile(copyPath, copy);
  const std::string listing = Shell("isoinfo -l -i '" + copyPath.string() + "' 2>&1");
  fs::remove(copyPath);
  EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;
  EXPECT_NE(listing.find("README.TXT"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(AtapiEndToEnd, CdromRead, ::testing::ValuesIn(ReadMatrix()), ReadCaseName);

// ---- MODE SENSE
// ----------------------------------------------------------------------------------

class CdromModeSense : public ::testing::TestWithParam<const Build*> {};

TEST_P(CdromModeSense, SixByteReplyCarriesTheDrivesTenByteReply) {
  const Build& build = *GetParam();
  auto cd = std::make_unique<sim::AtapiCdrom>(std::make_unique<sim::MemoryStore>(64 * kCdBlock));
  AtapiBench b(build, "", true, std::move(cd));
  // The drive's own reply: MODE SENSE(10) in a 12-byte CDB, which the driver passes unchanged.
  sim::ScsiRequest ten(kCdTarget, {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0xFF, 0, 0, 0}, 0xFF,
                       SRB_FLAGS_DATA_IN);
  ten.srb()->CdbLength = 12;
  const UCHAR tenStatus = b.Run(ten);
  ASSERT_TRUE(tenStatus == SRB_STATUS_SUCCESS || tenStatus == SRB_STATUS_DATA_OVERRUN);
  const ULONG n = ten.block().DataTransferLength;
  ASSERT_GT(n, 8u);
  const sim::PageBytes& r10 = ten.data();
  ASSERT_EQ(r10[8] & 0x3F, 0x2A);

  sim::ScsiRequest six = sim::ScsiRequest::ModeSense6(kCdTarget, 0x2A, 0xFF);
  const UCHAR sixStatus = b.Run(six);
  ASSERT_TRUE(sixStatus == SRB_STATUS_SUCCESS || sixStatus == SRB_STATUS_DATA_OVERRUN);
  const sim::PageBytes& r6 = six.data();
  // Header: medium type and device-specific byte from the 10-byte header, a descriptor of 8.
  EXPECT_EQ(r6[1], r10[2]);
  EXPECT_EQ(r6[2], r10[3]);
  EXPECT_EQ(r6[3], 8);
  EXPECT_EQ(std::vector<uint8_t>(r6.begin() + 4, r6.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00}));
  // The page, byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(r6.begin() + 12, r6.begin() + 12 + (n - 8)),
            std::vector<uint8_t>(r10.begin() + 8, r10.begin() + n));
}

INSTANTIATE_TEST_SUITE_P(AtapiEndToEnd, CdromModeSense, ::testing::ValuesIn(sim::kAllBuilds),
                         [](const ::testing::TestParamInfo<const Build*>& info) {
                           return std::string(info.param->name);
                         });

// ---- Tape
// ----------------------------------------------------------------------------------------

class TapeRoundTrip : public ::testing::TestWithParam<const Build*> {};

constexpr ULONG kTapeBlock = 512;

std::vector<uint8_t> Blocks(size_t count, uint32_t seed) {
  return test_support::RandomBytes(count * kTapeBlock, seed);
}

// READ(6) / WRITE(6) of `count` fixed blocks.
std::vector<uint8_t> FixedCdb(UCHAR opcode, uint32_t count) {
  return {opcode,
          0x01,
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          0};
}

TEST_P(TapeRoundTrip, FixedBlocksWithFilemarksReadBackAfterRewindAndSpace) {
  const Build& build = *GetParam();
  sim::AtapiTapeConfig config;
  config.blockBytes = kTapeBlock;
  auto owned = std::make_unique<sim::AtapiTape>(config);
  sim::AtapiTape* tape = owned.get();
  // The port driver offers a request that came back busy again at its next timer tick: time
  // for the tape to finish positioning.
  AtapiBench b(build, "", true, std::move(owned));

  const std::vector<uint8_t> first = Blocks(3, 1);
  const std::vector<uint8_t> second = Blocks(2, 2);
  auto write = [&](const std::vector<uint8_t>& data) {
    sim::ScsiRequest w(kCdTarget, FixedCdb(0x0A, static_cast<uint32_t>(data.size() / kTapeBlock)),
                       static_cast<ULONG>(data.size()), SRB_FLAGS_DATA_OUT);
    w.data().assign(data.begin(), data.end());
    return b.Run(w);
  };
  auto command = [&](std::vector<uint8_t> cdb) {
    sim::ScsiRequest r(kCdTarget, std::move(cdb), 0, 0);
    return b.Run(r);
  };
  auto read = [&](uint32_t count, std::vector<uint8_t>& out) {
    sim::ScsiRequest r(kCdTarget, FixedCdb(0x08, count), count * kTapeBlock, SRB_FLAGS_DATA_IN);
    const UCHAR status = b.Run(r);
    out.assign(r.data().begin(), r.data().end());
    return status;
  };

  EXPECT_EQ(write(first), SRB_STATUS_SUCCESS);
  EXPECT_EQ(command({0x10, 0x00, 0, 0, 1, 0}), SRB_STATUS_SUCCESS);  // WRITE FILEMARKS 1
  EXPECT_EQ(write(second), SRB_STATUS_SUCCESS);
  EXPECT_EQ(command({0x10, 0x00, 0, 0, 1, 0}), SRB_STATUS_SUCCESS);
  ASSERT_EQ(tape->objects().size(), 7u);
  EXPECT_TRUE(tape->objects()[3].filemark);

  // REWIND: the next command waits for the tape to stop (the driver answers busy meanwhile).
  EXPECT_EQ(command({0x01, 0, 0, 0, 0, 0}), SRB_STATUS_SUCCESS);
  std::vector<uint8_t> got;
  EXPECT_EQ(read(3, got), SRB_STATUS_SUCCESS);
  EXPECT_EQ(got, first);
  EXPECT_EQ(tape->position(), 3u);

  // SPACE over the filemark, then the second file.
  EXPECT_EQ(command({0x11, 0x01, 0, 0, 1, 0}), SRB_STATUS_SUCCESS);
  EXPECT_EQ(read(2, got), SRB_STATUS_SUCCESS);
  EXPECT_EQ(got, second);

  // Reading into the second filemark: the drive reports CHECK CONDITION and keeps its sense.
  sim::ScsiRequest past(kCdTarget, FixedCdb(0x08, 1), kTapeBlock, SRB_FLAGS_DATA_IN);
  EXPECT_EQ(b.Run(past), SRB_STATUS_ERROR);
  EXPECT_EQ(past.block().ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_TRUE(tape->sense().filemark);
}

INSTANTIATE_TEST_SUITE_P(AtapiEndToEnd, TapeRoundTrip, ::testing::ValuesIn(sim::kAllBuilds),
                         [](const ::testing::TestParamInfo<const Build*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace pellix
