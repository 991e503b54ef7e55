// Data blocks of the 16-bit builds through the I/O data port: 32-bit units when the access mode
// allows them and the count is even, 16-bit units otherwise. The memory-window path comes with
// the window access; until then a window-mode adapter moves its blocks through the port.
#include "pccard16/data_port.h"

#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

namespace {

inline constexpr ULONG kAccessPorts = 0;  // I/O ports, 32-bit units allowed

bool UseDwords(const AdapterExtension& adapter, ULONG words) {
  return adapter.AccessMode == kAccessPorts && words % 2 == 0;
}

}  // namespace

void DataPortRead(const AdapterExtension& adapter, ULONG words) {
  if (UseDwords(adapter, words)) {
    ReadDataDwords(adapter, reinterpret_cast<PULONG>(adapter.DataPointer), words / 2);
  } else {
    ReadDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.DataPointer), words);
  }
}

void DataPortWrite(const AdapterExtension& adapter, ULONG words) {
  if (UseDwords(adapter, words)) {
    WriteDataDwords(adapter, reinterpret_cast<PULONG>(adapter.DataPointer), words / 2);
  } else {
    WriteDataWords(adapter, reinterpret_cast<PUSHORT>(adapter.DataPointer), words);
  }
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
