// A deferred step of a model: a move-only callable that keeps captures of up to kInlineBytes in
// itself, so that scheduling an event or keeping a device's next step takes no heap memory (a
// larger callable is kept on the heap).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace pellix::sim {

class Action {
 public:
  static constexpr size_t kInlineBytes = 64;

  Action() = default;
  Action(std::nullptr_t) {}  // NOLINT: an empty action, as a null function
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Action> &&
                                              std::is_invocable_v<std::decay_t<F>&>>>
  Action(F&& f) {  // NOLINT: made from any callable, as a function object is
    using Callable = std::decay_t<F>;
    if constexpr (kInline<Callable>) {
      ::new (static_cast<void*>(storage_)) Callable(std::forward<F>(f));
      ops_ = &kInlineOps<Callable>;
    } else {
      *reinterpret_cast<Callable**>(storage_) = new Callable(std::forward<F>(f));
      ops_ = &kHeapOps<Callable>;
    }
  }
  Action(Action&& other) noexcept { take(other); }
  Action& operator=(Action&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  Action& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;
  ~Action() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(storage_); }
  void reset() {
    if (ops_ != nullptr) {
      ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }

 private:
  struct Ops {
    void (*call)(void*);
    void (*move)(void* to, void* from);  // moves and destroys the source
    void (*destroy)(void*);
  };
  template <class C>
  static constexpr bool kInline =
      sizeof(C) <= kInlineBytes &&
      alignof(C) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<C>;
  template <class C>
  static constexpr Ops kInlineOps = {[](void* p) { (*std::launder(static_cast<C*>(p)))(); },
                                     [](void* to, void* from) {
                                       C* source = std::launder(static_cast<C*>(from));
                                       ::new (to) C(std::move(*source));
                                       source->~C();
                                     },
                                     [](void* p) { std::launder(static_cast<C*>(p))->~C(); }};
  template <class C>
  static constexpr Ops kHeapOps = {
      [](void* p) { (**static_cast<C**>(p))(); },
      [](void* to, void* from) { *static_cast<C**>(to) = *static_cast<C**>(from); },
      [](void* p) { delete *static_cast<C**>(p); }};

  void take(Action& other) {
    if (other.ops_ != nullptr) {
      other.ops_->move(storage_, other.storage_);
      ops_ = other.ops_;
      other.ops_ = nullptr;
    }
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace pellix::sim
