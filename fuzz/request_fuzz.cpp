// libFuzzer target: SCSI request sequences through every driver build on the bench.
#include "fuzz/request_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellix::fuzzing::RunRequestInput(data, size);
  return 0;
}
