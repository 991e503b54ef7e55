/*
 * Answers PsGetVersion from the settings of a substitute kernel object. One process-wide pointer
 * names the installed kernel; Scope objects swap it and put the earlier one back, so they must end
 * in reverse order of creation. The exported routine goes through current, which aborts when
 * nothing is installed.
 */
#include "sim/nt/nt_kernel.h"

#include <cstdio>
#include <cstdlib>

namespace pellix::sim::nt {

namespace {
NtKernel* g_installed = nullptr;
}  // namespace

NtKernel::NtKernel() = default;

NtKernel::~NtKernel() {
  // Clears the pointer so that it cannot dangle, but leaves another installed kernel alone.
  if (g_installed == this) {
    g_installed = nullptr;
  }
}

NtKernel::Scope::Scope(NtKernel& kernel) : previous_(g_installed) {
  g_installed = &kernel;
}
NtKernel::Scope::~Scope() {
  g_installed = previous_;
}

NtKernel* NtKernel::installed() {
  return g_installed;
}

NtKernel& NtKernel::current() {
  if (g_installed == nullptr) {
    std::fprintf(stderr,
                 "pellix: an NT kernel service was called with no substitute kernel installed "
                 "(pellix::sim::nt::NtKernel::Scope)\n");
    std::abort();
  }
  return *g_installed;
}

BOOLEAN NtKernel::psGetVersion(PULONG major, PULONG minor, PULONG build,
                               PUNICODE_STRING csdVersion) {
  // Counted even when all four pointers are null.
  ++versionQueries_;
  if (major != nullptr) {
    *major = version_.major;
  }
  if (minor != nullptr) {
    *minor = version_.minor;
  }
  if (build != nullptr) {
    *build = version_.build;
  }
  if (csdVersion != nullptr) {
    // The kernel hands out its own copy of the text; the caller must not change it.
    auto bytes = static_cast<USHORT>(version_.servicePack.size() * sizeof(WCHAR));
    // Length counts bytes without a terminator: two characters give 4. Buffer points into
    // version_, so a later setVersion can invalidate it.
    csdVersion->Length = bytes;
    csdVersion->MaximumLength = bytes;
    csdVersion->Buffer = version_.servicePack.empty() ? nullptr : version_.servicePack.data();
  }
  return version_.checkedBuild ? TRUE : FALSE;
}

}  // namespace pellix::sim::nt

// ---- The exported routines of platform/nt_kernel.h ---------------------------------------------

using pellix::sim::nt::NtKernel;

BOOLEAN PELLIX_STDCALL PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                                    PUNICODE_STRING CSDVersion) {
  return NtKernel::current().psGetVersion(MajorVersion, MinorVersion, BuildNumber, CSDVersion);
}
