// One input of the options fuzzer: the option-string parsers of both bus modes, in every build, on
// strings of any bytes. Each parser runs on a zeroed adapter record and a terminated copy of the
// input exactly as long as it (ASan sees any read or write past it); the values it keeps must lie
// in their ranges, and the string keeps its length (it is only lower-cased in place).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/bench/all_builds.h"

namespace pellix::fuzzing {
namespace options_input {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "options fuzzer: %s\n", what);
  std::abort();
}

// A terminated copy of the input, in a buffer of exactly its size.
inline std::unique_ptr<char[]> Terminated(const uint8_t* data, size_t size) {
  auto copy = std::make_unique<char[]>(size + 1);
  std::memcpy(copy.get(), data, size);
  copy[size] = '\0';
  return copy;
}

template <typename Extension, typename Parse>
void RunParser(const uint8_t* data, size_t size, Parse parse, bool cardBus) {
  auto adapter = std::make_unique<Extension>();
  std::memset(adapter.get(), 0, sizeof(Extension));
  std::unique_ptr<char[]> options = Terminated(data, size);
  const size_t length = std::strlen(options.get());
  parse(*adapter, options.get());
  if (std::strlen(options.get()) != length) {
    Fail("the option string changed its length");
  }
  for (size_t i = 0; i < 2; ++i) {
    if (cardBus) {
      if constexpr (requires(Extension e) { e.ModeOverride; }) {
        const UCHAR mode = adapter->ModeOverride[i];
        if (mode > 4 && mode != 255) {
          Fail("a transfer mode out of range");
        }
      }
    }
  }
}

}  // namespace options_input

inline void RunOptionsInput(const uint8_t* data, size_t size) {
  using namespace options_input;
  RunParser<w9x_cardbus::AdapterExtension>(
      data, size,
      [](w9x_cardbus::AdapterExtension& a, char* o) { w9x_cardbus::ApplyCardBusOptions(a, o); },
      true);
  RunParser<nt_cardbus::AdapterExtension>(
      data, size,
      [](nt_cardbus::AdapterExtension& a, char* o) { nt_cardbus::ApplyCardBusOptions(a, o); },
      true);
  RunParser<w9x_pc16::AdapterExtension>(
      data, size, [](w9x_pc16::AdapterExtension& a, char* o) { w9x_pc16::ApplyPc16Options(a, o); },
      false);
  RunParser<nt_pc16::AdapterExtension>(
      data, size, [](nt_pc16::AdapterExtension& a, char* o) { nt_pc16::ApplyPc16Options(a, o); },
      false);
}

}  // namespace pellix::fuzzing
