// pellixsim's readers on the seeds of their fuzzer and the inputs it has found faults with,
// through the same checks (a fault stops the program with the fuzzer's message); and what those
// inputs showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/cli_input.h"

namespace pellix {
namespace {

const std::filesystem::path kFuzz =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
    "fuzz";

std::vector<std::filesystem::path> Inputs(const char* dir) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(kFuzz / dir)) {
    for (const auto& entry : std::filesystem::directory_iterator(kFuzz / dir)) {
      files.push_back(entry.path());
    }
  }
  return files;
}

bool RunInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return fuzzing::RunCliInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The seeds are the repository's own examples: each one reads.
TEST(CliFuzzReplay, SeedsRead) {
  const auto files = Inputs("corpus/cli");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(RunInput(path));
  }
}

TEST(CliFuzzReplay, KeptInputsRunCleanly) {
  const auto files = Inputs("regressions/cli");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    RunInput(path);
  }
}

// A machine file is UTF-8 text: --dump-machine refuses a command line's text that is not, which
// it used to write as other characters (a machine file naming another image).
struct DumpCase {
  const char* what;
  std::vector<std::string> args;
  const char* refusal;  // empty: written
};

class DumpMachineText : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpMachineText, RefusedOrReadBack) {
  const DumpCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back("--dump-machine");
  cli::ParseResult parsed = cli::ParseArguments(args);
  ASSERT_TRUE(parsed.plan) << parsed.error;
  EXPECT_EQ(cli::MachineTextUnwritable(*parsed.plan), c.refusal);
  if (*c.refusal == '\0') {
    cli::Plan again;
    again.build = &sim::kNtCardBus;
    std::string error;
    ASSERT_TRUE(cli::LoadMachineText(cli::MachineFileText(*parsed.plan), "dump", again, &error))
        << error;
    EXPECT_EQ(again.devices[0].path, parsed.plan->devices[0].path);
    EXPECT_EQ(again.options, parsed.plan->options);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DumpMachineText,
    ::testing::Values(
        DumpCase{"utf8_image", {"--dev0", "disk:caf\xC3\xA9.img"}, ""},
        DumpCase{"utf8_options", {"--options", "pio16 \xE2\x82\xAC"}, ""},
        DumpCase{"latin1_image",
                 {"--dev0", "disk:caf\xE9.img"},
                 "--dump-machine: the image of device 0 \"caf\xE9.img\" is not UTF-8 text, which "
                 "a machine file cannot hold"},
        DumpCase{"cdrom_image_cut_short",
                 {"--dev1", "cdrom:disc\xE2\x82.iso"},
                 "--dump-machine: the image of device 1 \"disc\xE2\x82.iso\" is not UTF-8 text, "
                 "which a machine file cannot hold"},
        DumpCase{"overlong_options",
                 {"--options", "pio\xC0\xAF"},
                 "--dump-machine: the option string \"pio\xC0\xAF\" is not UTF-8 text, which a "
                 "machine file cannot hold"},
        DumpCase{"surrogate_options",
                 {"--options", "\xED\xA0\x80"},
                 "--dump-machine: the option string \"\xED\xA0\x80\" is not UTF-8 text, which a "
                 "machine file cannot hold"}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.what); });

// A script's text reads as the file of the same bytes would: lines by LF or CR LF, a byte-order
// mark before the first, a last line without its line feed, each step with its line.
TEST(ScriptText, LinesAndTheirSources) {
  cli::ParseResult parsed =
      cli::ParseScriptText("\xEF\xBB\xBFinquiry\r\n\n# a comment\r\n--target 1\ncapacity", "s.txt");
  ASSERT_TRUE(parsed.plan) << parsed.error;
  ASSERT_EQ(parsed.plan->requests.size(), 2u);
  EXPECT_EQ(parsed.plan->requests[0].kind, cli::RequestKind::Inquiry);
  EXPECT_EQ(parsed.plan->requests[0].source, "s.txt:1");
  EXPECT_EQ(parsed.plan->requests[1].kind, cli::RequestKind::Capacity);
  EXPECT_EQ(parsed.plan->requests[1].target, 1);
  EXPECT_EQ(parsed.plan->requests[1].source, "s.txt:5");
  EXPECT_EQ(cli::ParseScriptText("inquiry\n\"open", "s.txt").error,
            "s.txt:2: a quote is not closed");
  EXPECT_EQ(cli::ParseScriptText("\n# nothing\n", "s.txt").error,
            "the script \"s.txt\" holds no request");
  EXPECT_EQ(cli::ParseScriptText(std::string_view("inquiry\ncap\0acity\n", 18), "s.txt").error,
            "s.txt:2: a NUL byte, so \"s.txt\" is no script (an image goes with --dev0 "
            "disk:FILE or --dev1 cdrom:FILE)");
}

}  // namespace
}  // namespace pellix
