// The substitute Windows NT kernel of the bench: the services of platform/nt_kernel.h that the
// Windows NT driver builds call besides the port driver. One instance stands for one running
// system; the global routines of platform/nt_kernel.h work on the instance installed with
// NtKernel::Scope (by a test or by the substitute port driver):
//
//   pellix::sim::nt::NtKernel kernel;
//   kernel.setVersion(4, 0, 1381);
//   pellix::sim::nt::NtKernel::Scope installed(kernel);
//   ... DriverEntry(...) ...
//
// Calling one of those routines with no instance installed is a fault of the bench: it stops the
// program with a message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/nt_kernel.h"

namespace pellix::sim::nt {

struct OsVersion {
  ULONG major = 5;
  ULONG minor = 0;
  ULONG build = 2195;
  std::u16string servicePack;  // CSDVersion text, empty for none
  bool checkedBuild = false;   // PsGetVersion's result
};

class NtKernel {
 public:
  NtKernel();
  ~NtKernel();
  NtKernel(const NtKernel&) = delete;
  NtKernel& operator=(const NtKernel&) = delete;

  // Installs a kernel as the one the global routines use, for the scope's lifetime; scopes nest
  // and restore the previous instance.
  class Scope {
   public:
    explicit Scope(NtKernel& kernel);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    NtKernel* previous_;
  };
  static NtKernel* installed();
  // The installed instance; stops the program when there is none.
  static NtKernel& current();

  // ---- Operating-system version ----
  void setVersion(const OsVersion& version) { version_ = version; }
  // Major, minor and build number; no service pack, free build.
  void setVersion(ULONG major, ULONG minor, ULONG build) {
    version_ = {major, minor, build, {}, false};
  }
  const OsVersion& version() const { return version_; }
  unsigned versionQueries() const { return versionQueries_; }

  // Service entry points (the global routines forward here).
  BOOLEAN psGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csdVersion);

 private:
  OsVersion version_;
  unsigned versionQueries_ = 0;
};

}  // namespace pellix::sim::nt
