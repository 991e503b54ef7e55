// The bus-master engine in its first form: no request is handed to the engine yet. BuildPrdList
// sends every request by programmed I/O in 32-bit units (the fallback the engine's buffer rules
// provide anyway), so the block routines are never reached and no interrupt is the engine's.
#include "cardbus/engine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

void BuildPrdList(AdapterExtension& adapter, PSCSI_REQUEST_BLOCK /*srb*/) {
  // The PRD list itself comes with the engine; until then the processor moves the data.
  if (adapter.CurrentLun != nullptr) {
    adapter.CurrentLun->TransferMethod = kMethodPio32;
  }
}

void StartBlockIn(AdapterExtension& /*adapter*/, ULONG /*words*/) {
  // Comes with the engine; no request runs with method 4 before then (see BuildPrdList).
}

void StartBlockOut(AdapterExtension& /*adapter*/, ULONG /*words*/) {
  // Comes with the engine; no request runs with method 4 before then (see BuildPrdList).
}

BOOLEAN CheckEngineProgress(AdapterExtension& /*adapter*/) {
  // Nothing is started on the engine yet, so no interrupt is a progress report of it.
  return FALSE;
}

}  // namespace pellix::PELLIX_BUILD_NAMESPACE
