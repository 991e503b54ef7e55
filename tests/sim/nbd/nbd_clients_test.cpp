// The plugin under Debian's nbdkit with real NBD clients (nbdinfo and nbdcopy of libnbd-bin,
// qemu-img and qemu-io of qemu-utils). Every server runs in nbdkit's captive mode on a private
// Unix socket (nbdkit -U - ... --run), so nothing listens on the network and every server ends
// with its client.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/random_bytes.h"

namespace {

namespace fs = std::filesystem;
using pellix::test_support::RandomBytes;

// Both strings come from the build as macros. SetUp tests this one for emptiness and then skips
// with the other as its message, so the suite compiles and reports a reason even in a build
// without the plugin.
constexpr char kPlugin[] = PELLIX_NBD_PLUGIN;               // empty when the plugin is not built
constexpr char kPluginAbsent[] = PELLIX_NBD_PLUGIN_ABSENT;  // why it is not built
// 2u << 20 is 2,097,152 bytes, or 4096 sectors of 512 bytes. 16 * 16 * 16 gives 4096 too, so the
// image ends exactly on a cylinder boundary.
constexpr size_t kDiskBytes = 2u << 20;  // 4096 sectors: 16 cylinders of 16 heads, 16 sectors

// Result of one shell command. A status of -1 means no exit code was obtained, which keeps it
// apart from the real codes 0 to 255.
struct Output {
  int status = -1;
  std::string text;  // standard output and standard error
};

// Reads the output to its end before pclose collects the status, because closing first could cut
// off a command that is still writing. In a command built by Serve, the appended 2>&1 follows the
// closing quote, so it redirects nbdkit itself and the client inherits it.
Output RunShell(const std::string& command) {
  Output out;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  // fread returns 0 both at the end and on an error, and either ends the loop. The append takes a
  // count, so zero bytes in the output are kept.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.text.append(buffer, n);
  }
  int status = ::pclose(pipe);
  // pclose returns a wait status and not an exit code: on Linux, exit code 1 arrives as 256. A
  // shell ended by a signal has no exit code and yields -1.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool Have(const std::string& tool) {
  return RunShell("command -v " + tool).status == 0;
}

// A missing file gives an empty vector and no exception, so a comparison with non-empty contents
// simply fails.
std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(fs::exists(path) ? fs::file_size(path) : 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The stream is flushed and closed when it goes out of scope, so a server started after the call
// finds the complete file.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class NbdClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the tools, so the plugin's absence is the reason shown even if tools are
    // missing too. The skip returns from SetUp and the test body does not run, but TearDown still
    // does.
    if (std::string(kPlugin).empty()) {
      GTEST_SKIP() << kPluginAbsent;
    }
    std::string missing;
    // The loop goes through the whole list before skipping, so one message names all that is
    // absent, for example "missing nbdinfo, qemu-io".
    for (const char* tool : {"nbdkit", "nbdinfo", "nbdcopy", "qemu-img", "qemu-io"}) {
      if (!Have(tool)) {
        missing += std::string(missing.empty() ? "" : ", ") + tool;
      }
    }
    if (!missing.empty()) {
      GTEST_SKIP() << "missing " << missing
                   << " (Debian packages nbdkit, libnbd-bin and qemu-utils)";
    }
    // A directory of its own: other builds' suites may run at the same time.
    std::string pattern = (fs::path(::testing::TempDir()) / "pellix_nbd_XXXXXX").string();
    // mkdtemp replaces the six X characters in place and therefore needs the writable buffer. dir_
    // is assigned only after it succeeded and otherwise stays empty.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    image_ = dir_ / "disk.img";
    WriteFile(image_, RandomBytes(kDiskBytes, 11));
  }
  void TearDown() override {
    // An empty dir_ means SetUp ended before it made a directory, so there is nothing to remove.
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  // nbdkit with the plugin and `parameters`, running `client` (a shell command that finds the
  // server in $uri) and ending with it.
  static Output Serve(const std::string& parameters, const std::string& client) {
    // The single quotes keep the outer shell from expanding $uri; the shell nbdkit starts for
    // --run does that. A client text must therefore contain no single quote. The parameters stand
    // outside the quotes, so the outer shell splits them at spaces into separate plugin arguments.
    return RunShell("nbdkit -U - " + std::string(kPlugin) + " " + parameters + " --run '" + client +
                    "'");
  }
  std::string disk() const { return "dev0=disk:" + image_.string(); }

  fs::path dir_;
  fs::path image_;
};

TEST_F(NbdClients, NbdinfoShowsTheSizeAndTheDriverBehindIt) {
  const fs::path machine = dir_ / "machine.toml";
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // before a server opens it. The disk is dev1 here, which makes target=1 the only target with a
  // device.
  std::ofstream(machine) << "build = 'w9x_pc16'\noptions = 'mmio'\n[dev1]\nkind = 'disk'\n"
                            "image = '"
                         << image_.string() << "'\n";
  const fs::path twoCards = dir_ / "two-cards.toml";
  std::ofstream(twoCards) << "build = 'w9x_pc16'\n[card1.dev0]\nkind = 'disk'\nimage = '"
                          << image_.string() << "'\n";
  struct Case {
    std::string parameters;
    std::string driver;  // what the export's description names
  };
  // The second case gives neither a build nor an NT version, so its text pins the defaults:
  // pellix32 under Windows 2000.
  const Case cases[] = {
      {"machine=" + twoCards.string() + " card=1", "pellix16 (Windows 9x), card 1, target 0"},
      {disk(), "pellix32 (Windows NT) under Windows 2000 (NT 5.0), target 0: ATA disk on"},
      {disk() + " build=nt_pc16 nt=4.0", "pellix16 (Windows NT) under Windows NT 4.0"},
      {"machine=" + machine.string() + " target=1", "pellix16 (Windows 9x), target 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    Output size = Serve(c.parameters, "nbdinfo --size \"$uri\"");
    EXPECT_EQ(size.status, 0) << size.text;
    // An exact match with "2097152" and a newline. Standard error is merged into the text, so a
    // stray warning fails the check as well.
    EXPECT_EQ(size.text, std::to_string(kDiskBytes) + "\n");
    Output info = Serve(c.parameters, "nbdinfo \"$uri\"");
    EXPECT_NE(info.text.find(c.driver), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("is_read_only: false"), std::string::npos) << info.text;
  }
}

TEST_F(NbdClients, NbdcopyCopiesTheWholeDiskOutAndBackThroughEveryBuild) {
  struct Case {
    const char* build;
    const char* options;
  };
  const Case cases[] = {
      {"nt_cardbus", "dmabm"}, {"w9x_cardbus", "pio16"}, {"nt_pc16", ""}, {"w9x_pc16", "mmio"}};
  uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // The outer shell strips the inner double quotes, so nt_pc16 passes an empty options=
    // parameter.
    const std::string parameters = disk() + " build=" + c.build + " options=\"" + c.options + "\"";
    // Read anew in each round, because the round before replaced the image: the second build has
    // to return what the first one wrote.
    const std::vector<uint8_t> before = FileBytes(image_);
    const fs::path out = dir_ / "out.img";
    Output copy = Serve(parameters, "nbdcopy \"$uri\" " + out.string());
    ASSERT_EQ(copy.status, 0) << copy.text;
    EXPECT_EQ(FileBytes(out), before);

    const fs::path in = dir_ / "in.img";
    // The seeds run from 21 to 24 and differ from the 11 of SetUp, so a copy that changed nothing
    // cannot pass for a good one.
    const std::vector<uint8_t> fresh = RandomBytes(kDiskBytes, ++seed);
    WriteFile(in, fresh);
    Output back = Serve(parameters, "nbdcopy " + in.string() + " \"$uri\"");
    ASSERT_EQ(back.status, 0) << back.text;
    // The server has ended by now, so this compares what reached the file and not what a running
    // server would answer.
    EXPECT_EQ(FileBytes(image_), fresh);
  }
}

TEST_F(NbdClients, QemuImgConvertReadsTheDisk) {
  const fs::path out = dir_ / "converted.img";
  // Naming the raw format stops qemu-img from guessing it from the disk's contents.
  Output convert = Serve(disk() + " build=w9x_cardbus",
                         "qemu-img convert -f raw -O raw \"$uri\" " + out.string());
  ASSERT_EQ(convert.status, 0) << convert.text;
  EXPECT_EQ(FileBytes(out), FileBytes(image_));
}

TEST_F(NbdClients, AWriteThroughNbdIsInTheImageAfterwards) {
  // The second card's disk too: the device served is the one the machine runs.
  const fs::path twoCards = dir_ / "two-cards.toml";
  std::ofstream(twoCards) << "build = 'w9x_pc16'\n[card1.dev0]\nkind = 'disk'\nimage = '"
                          << image_.string() << "'\n";
  const std::string servers[] = {disk(), "machine=" + twoCards.string() + " card=1"};
  // Carried across both servers: the second run is checked against the image as the first one left
  // it.
  std::vector<uint8_t> expected = FileBytes(image_);
  // to_string promotes the byte to int, so qemu-io gets 171 and not a character. The second server
  // writes 172, so bytes left from the first run cannot hide a lost write.
  uint8_t pattern = 0xAB;
  for (const std::string& parameters : servers) {
    SCOPED_TRACE(parameters);
    // 3000 bytes from byte 1000: partial blocks at both ends, read, changed and written back.
    Output write = Serve(parameters, "qemu-io -f raw -c \"write -P " + std::to_string(pattern) +
                                         " 1000 3000\" -c flush \"$uri\"");
    ASSERT_EQ(write.status, 0) << write.text;
    EXPECT_NE(write.text.find("wrote 3000/3000 bytes at offset 1000"), std::string::npos)
        << write.text;
    // Bytes 1000 to 3999. In 512-byte sectors the range starts 488 bytes into sector 1 and ends
    // 416 bytes into sector 7, and the rest of both sectors must keep its old contents.
    std::fill(expected.begin() + 1000, expected.begin() + 4000, pattern);
    EXPECT_EQ(FileBytes(image_), expected);
    ++pattern;
  }
}

TEST_F(NbdClients, TheCdromIsServedReadOnly) {
  // The drive reads any image of whole 2048-byte blocks as its disc.
  const fs::path iso = dir_ / "disc.iso";
  // 175 * 2048 is 358,400 bytes, the size the export has to report.
  WriteFile(iso, RandomBytes(175 * 2048, 5));
  const std::vector<uint8_t> disc = FileBytes(iso);
  const std::string parameters = "dev1=cdrom:" + iso.string() + " target=1";
  Output info = Serve(parameters, "nbdinfo \"$uri\"");
  EXPECT_NE(info.text.find("export-size: " + std::to_string(disc.size())), std::string::npos)
      << info.text;
  EXPECT_NE(info.text.find("is_read_only: true"), std::string::npos) << info.text;
  EXPECT_NE(info.text.find("block_size_preferred: 2048"), std::string::npos) << info.text;
  const fs::path out = dir_ / "out.iso";
  Output copy = Serve(parameters, "nbdcopy \"$uri\" " + out.string());
  ASSERT_EQ(copy.status, 0) << copy.text;
  EXPECT_EQ(FileBytes(out), disc);
  // One whole 2048-byte block at offset 0, so misalignment cannot be the cause of the failure.
  Output write = Serve(parameters, "qemu-io -f raw -c \"write -P 0xab 0 2048\" \"$uri\"");
  EXPECT_NE(write.status, 0) << write.text;
  // The disk image is larger than the disc, 2,097,152 against 358,400 bytes, which could fail the
  // copy by itself. The check of the message ties the failure to the read-only export.
  Output copyIn = Serve(parameters, "nbdcopy " + image_.string() + " \"$uri\"");
  EXPECT_NE(copyIn.status, 0);
  EXPECT_NE(copyIn.text.find("read-only"), std::string::npos) << copyIn.text;
  EXPECT_EQ(FileBytes(iso), disc);
}

TEST_F(NbdClients, ADriverEntryThatNeverReturnsStopsTheServerWithItsReason) {
  // From its 12th command on the disk stays busy: a read's interrupt entry waits its 50 s for
  // the disk, longer than the 5 s this machine allows one entry.
  const fs::path machine = dir_ / "busy.toml";
  // The limit has to stand above [dev0], since a TOML key after a table header belongs to that
  // table. The 5 seconds reappear as 5000000 us in the expected message.
  std::ofstream(machine) << "entry_limit_seconds = 5\n[dev0]\nkind = 'disk'\nimage = '"
                         << image_.string()
                         << "'\n[[dev0.fault]]\nkind = 'stay-busy'\nat_command = 12\n";
  Output out = Serve("machine=" + machine.string(), "nbdcopy \"$uri\" " + (dir_ / "out").string());
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.text.find("the driver entry HwInterrupt is still running after 5000000 us of "
                          "virtual time; the server stops"),
            std::string::npos)
      << out.text;
}

TEST_F(NbdClients, BadParametersEndTheServerWithOneClearLine) {
  struct Case {
    std::string parameters;
    std::string message;
  };
  // The messages are matched as substrings, so a case may quote just the telling part. Using one
  // image for two devices is refused even when the second is marked ",ro".
  const Case cases[] = {
      {"colour=red", "unknown parameter \"colour\" (the plugin takes machine=FILE, target=N"},
      {"entry-limit=0", "error: entry-limit: \"0\" seconds is out of range (1 to 3600)"},
      {"limit=x", "error: limit takes whole seconds from 1 to 3600, not \"x\""},
      {"dev0=floppy", "error: dev0: unknown device \"floppy\""},
      {"machine=", "error: machine needs a file name"},
      {"target=2", "target: \"2\" is out of range (0 or 1)"},
      {"target=one", "target must be 0 or 1, not \"one\""},
      {"target=1", "target 1 has no device"},
      {"card=1", "card=1 names the second card, but the machine has one card"},
      {"dev0=tape", "target 0 is a tape drive"},
      {"dev0=cdrom", "target 0 is a CD-ROM with an empty tray"},
      {"dev0=disk:" + (dir_ / "missing.img").string(), "cannot open disk image"},
      {"dev0=disk:" + image_.string() + " dev1=disk:" + image_.string() + ",ro",
       "device 1: the image \"" + image_.string() + "\" is also the image of device 0"},
      {"build=nt_cardbus nt=3.51", "unknown NT version \"3.51\""},
      {"machine=" + (dir_ / "missing.toml").string(), "missing.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // The client only echoes a text. Finding that text in the output would mean nbdkit had got as
    // far as --run, so its absence shows the parameters were refused earlier.
    Output out = Serve(c.parameters, "echo the client ran");
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("the client ran"), std::string::npos) << out.text;
  }
}

}  // namespace
