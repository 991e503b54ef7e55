// Inputs that the reader fuzzer has found faults with are replayed here, with the seed inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/reader_input.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

std::vector<std::filesystem::path> Inputs() {
  const auto fuzz =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"corpus/reader", "regressions/reader"}) {
    if (std::filesystem::is_directory(fuzz / dir)) {
      for (const auto& entry : std::filesystem::directory_iterator(fuzz / dir)) {
        files.push_back(entry.path());
      }
    }
  }
  return files;
}

TEST(FuzzRegression, KeptInputsRunCleanly) {
  const auto files = Inputs();
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(path.string());
    fuzzing::RunReaderInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzRegression, SeedSampleRunsToItsEnd) {
  // The seed of a whole installation reads through every section and ends without a report.
  MemoryDos dos;
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                       "fuzz/corpus/reader/copy_modify",
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 1u);
  EXPECT_EQ(testing::RunScriptText(dos, bytes.substr(1)), "  Driver installation\n");
}

}  // namespace
}  // namespace pellix::installer
