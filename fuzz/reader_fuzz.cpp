// libFuzzer target: information files of any bytes read, checked and dispatched on the
// in-memory DOS machine.
#include "fuzz/reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellix::installer::fuzzing::RunReaderInput(data, size);
  return 0;
}
