// libFuzzer target: pellixsim's input readers (machine files, scenario scripts, command lines,
// registry texts) on texts of any bytes, parsed and checked only.
#include "fuzz/cli_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellix::fuzzing::RunCliInput(data, size);
  return 0;
}
