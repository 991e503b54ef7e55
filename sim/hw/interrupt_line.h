// An interrupt request line from a model to the machine's interrupt controller. The card drives
// it; the substitute port driver samples it between driver entries. `level()` is the line now;
// the pulse counter lets a latched (edge) consumer see a pulse that has already ended.
#pragma once

#include <cstdint>
#include <functional>

namespace pellix::sim {

class InterruptLine {
 public:
  bool level() const { return level_; }
  uint64_t risingEdges() const { return edges_; }

  void set(bool level) {
    if (level && !level_) {
      ++edges_;
    }
    bool changed = level != level_;
    level_ = level;
    if (changed && onChange_) {
      onChange_(level_);
    }
  }
  void onChange(std::function<void(bool)> listener) { onChange_ = std::move(listener); }

 private:
  bool level_ = false;
  uint64_t edges_ = 0;
  std::function<void(bool)> onChange_;
};

}  // namespace pellix::sim
