// The four memory routines a freestanding compiler may call on its own (structure copies,
// zeroed records), for the Windows binaries, which link no C run-time library. Written with the
// string instructions so that the compiler cannot turn them back into calls to themselves; the
// direction flag is clear at every call, as the Windows calling convention guarantees.
#include <stddef.h>
#include <stdint.h>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t count) {
  const uintptr_t d = reinterpret_cast<uintptr_t>(destination);
  const uintptr_t s = reinterpret_cast<uintptr_t>(source);
  if (count == 0 || d <= s || d - s >= count) {
    return memcpy(destination, source, count);
  }
  // The destination overlaps the end of the source: copy from the last byte down.
  void* last = static_cast<unsigned char*>(destination) + count - 1;
  const void* lastSource = static_cast<const unsigned char*>(source) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(last), "+S"(lastSource), "+c"(count) : : "memory");
  return destination;
}

extern "C" int memcmp(const void* left, const void* right, size_t count) {
  const unsigned char* a = static_cast<const unsigned char*>(left);
  const unsigned char* b = static_cast<const unsigned char*>(right);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}
