// Test data that a failure can reproduce: `n` bytes drawn from a Mersenne twister seeded with
// `seed`, the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pellix::test_support {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(random());
  }
  return out;
}

}  // namespace pellix::test_support
