// The seed inputs of the drivers' fuzzers, and the inputs they have found faults with, replayed
// through the same checks (a fault stops the program with the fuzzer's message).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/options_input.h"
#include "fuzz/request_input.h"

namespace pellix {
namespace {

std::vector<std::string> Inputs(const std::string& target) {
  const auto fuzz =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
      "fuzz";
  std::vector<std::string> out;
  for (const std::string& dir : {"corpus/" + target, "regressions/" + target}) {
    if (std::filesystem::is_directory(fuzz / dir)) {
      for (const auto& entry : std::filesystem::directory_iterator(fuzz / dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
    }
  }
  return out;
}

TEST(FuzzReplay, RequestInputsRunCleanly) {
  const std::vector<std::string> inputs = Inputs("request");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& bytes : inputs) {
    fuzzing::RunRequestInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzReplay, OptionInputsRunCleanly) {
  const std::vector<std::string> inputs = Inputs("options");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& bytes : inputs) {
    fuzzing::RunOptionsInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace
}  // namespace pellix
