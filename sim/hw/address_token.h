// How the substitute platform hands mapped addresses to the drivers. A driver never dereferences
// a mapped register address; it passes it back to the port driver's access routines, which decode
// it here. Tokens live in a range of the host's address space that is reserved for them and never
// accessible (no host object can ever be there), so a token is told from a pointer to host memory
// by construction, wherever the host's heap lies. The range holds two 4 GiB spaces: I/O ports
// first, then the physical memory space (a mapped memory window, a linear address from the
// Windows 9x memory mapper). The reservation is 4 GiB aligned, so the low 32 bits of a token are
// its port number or physical address, as the x86 port drivers' I/O-port pointers are.
#pragma once

#include <atomic>
#include <cstdint>

namespace pellix::sim {

// Reserves the range on first use, for the life of the program, and returns its start.
uintptr_t ReserveTokenRange();
// The start of the reserved range, once reserved (0 before).
inline std::atomic<uintptr_t> reservedTokenBase{0};

// The start of the reserved range: every register access decodes its token against it, so the
// reserved value is read without a call once it is known.
inline uintptr_t TokenBase() {
  const uintptr_t base = reservedTokenBase.load(std::memory_order_acquire);
  return base != 0 ? base : ReserveTokenRange();
}

inline constexpr uintptr_t kTokenSpaceBytes = uintptr_t{1} << 32;

inline void* IoToken(uint32_t port) {
  return reinterpret_cast<void*>(TokenBase() + port);
}
inline void* MemoryToken(uint32_t physical) {
  return reinterpret_cast<void*>(TokenBase() + kTokenSpaceBytes + physical);
}
inline bool IsIoToken(const volatile void* p) {
  return reinterpret_cast<uintptr_t>(p) - TokenBase() < kTokenSpaceBytes;
}
inline bool IsMemoryToken(const volatile void* p) {
  return reinterpret_cast<uintptr_t>(p) - TokenBase() - kTokenSpaceBytes < kTokenSpaceBytes;
}
// The port number or physical address a token stands for.
inline uint32_t TokenAddress(const volatile void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - TokenBase());
}

}  // namespace pellix::sim
