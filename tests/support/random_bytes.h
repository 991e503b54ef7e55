// Reproducible test data: the same length and seed give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace pellix::test_support {

// Four bytes a step of the generator: the test code is built without optimisation, and images
// of a few MiB are made this way.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> words(n / 4 + 1);
  for (uint32_t& w : words) {
    w = static_cast<uint32_t>(random());
  }
  std::vector<uint8_t> bytes(n);
  std::memcpy(bytes.data(), words.data(), n);
  return bytes;
}

}  // namespace pellix::test_support
