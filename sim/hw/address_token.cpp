#include "sim/hw/address_token.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace pellix::sim {
namespace {

static_assert(sizeof(uintptr_t) == 8, "the token range needs a 64-bit host address space");

constexpr uintptr_t kReservedBytes = 2 * kTokenSpaceBytes;  // I/O ports, then physical memory
constexpr uintptr_t kAlignment = kTokenSpaceBytes;

// Reserves the token range: inaccessible, taking no memory, aligned to 4 GiB.
uintptr_t Reserve() {
  const size_t length = kReservedBytes + kAlignment;
  void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "pellix: cannot reserve the address range for port and memory tokens\n");
    std::abort();
  }
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t base = (start + kAlignment - 1) & ~(kAlignment - 1);
  // Give back what lies outside the aligned range.
  if (base > start) {
    munmap(p, base - start);
  }
  uintptr_t end = start + length;
  if (end > base + kReservedBytes) {
    munmap(reinterpret_cast<void*>(base + kReservedBytes), end - (base + kReservedBytes));
  }
  return base;
}

}  // namespace

uintptr_t ReserveTokenRange() {
  static const uintptr_t base = Reserve();
  reservedTokenBase.store(base, std::memory_order_release);
  return base;
}

}  // namespace pellix::sim
