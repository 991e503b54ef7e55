// libFuzzer target: option strings of any bytes through the parsers of every driver build.
#include "fuzz/options_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellix::fuzzing::RunOptionsInput(data, size);
  return 0;
}
