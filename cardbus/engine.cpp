// The bus-master engine's side of a request: no request is handed to the engine. BuildPrdList
// builds no PRD list and sends every request by programmed I/O in 32-bit units (the fallback the
// engine's buffer rules provide anyway), so the block routines are never reached and no
// interrupt is the engine's.
#include "cardbus/engine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void BuildPrdList(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK /*srb*/) {
  // No list: the request is lowered to method 0 and the processor moves the data.
  if (adapter.CurrentLun != nullptr) {
    adapter.CurrentLun->TransferMethod = kMethodPio32;
  }
}

void StartBlockIn(AdapterExtension& /*adapter*/, ULONG /*words*/) {
  // Hands nothing to the engine; no request runs with method 4 (see BuildPrdList).
}

void StartBlockOut(AdapterExtension& /*adapter*/, ULONG /*words*/) {
  // Hands nothing to the engine; no request runs with method 4 (see BuildPrdList).
}

BOOLEAN CheckEngineProgress(AdapterExtension& /*adapter*/) {
  // Nothing is started on the engine, so no interrupt is a progress report of it.
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
