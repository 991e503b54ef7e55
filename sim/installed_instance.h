// The one instance of a substitute that the global platform routines reach: the NT kernel, the
// Windows 9x services, the port driver. A substitute derives from InstalledInstance<itself>;
// its Scope installs an instance for the scope's lifetime. Scopes nest, and each restores the
// instance that was installed before it. A routine that reaches current() with nothing
// installed is a fault of the bench: the program prints the substitute's kNotInstalled text
// (which names the missing scope) and stops.
//
//   pellix::sim::nt::NtKernel kernel;
//   pellix::sim::nt::NtKernel::Scope installed(kernel);
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pellix::sim {

template <class T>
class InstalledInstance {
 public:
  class Scope {
   public:
    explicit Scope(T& instance) : previous_(instance_) { instance_ = &instance; }
    ~Scope() { instance_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    InstalledInstance* previous_;
  };

  // The installed instance, or null.
  static T* installed() { return instance_ != nullptr ? &static_cast<T&>(*instance_) : nullptr; }
  // The installed instance; stops the program when there is none.
  static T& current() {
    if (instance_ == nullptr) {
      std::fprintf(stderr, "pellix: %s\n", T::kNotInstalled);
      std::abort();
    }
    return static_cast<T&>(*instance_);
  }

 protected:
  InstalledInstance() = default;
  // An instance that goes away is no longer reached, even where a scope still names it.
  ~InstalledInstance() {
    if (instance_ == this) {
      instance_ = nullptr;
    }
  }

 private:
  static inline InstalledInstance* instance_ = nullptr;
};

}  // namespace pellix::sim
