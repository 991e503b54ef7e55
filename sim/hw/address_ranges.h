// Non-overlapping address ranges [base, base + length), each with a value: the one lookup behind
// the I/O port space, the physical memory space and the port driver's physical pages. Lookups
// remember the last range found, since accesses come in runs at one range (a data port, a
// buffer).
#pragma once

#include <cstddef>
#include <map>
#include <utility>

namespace pellix::sim {

template <class Address, class Value>
class AddressRanges {
 public:
  struct Range {
    Address base;
    Address length;
    Value value;
    // The offset of `address` inside the range.
    Address offset(Address address) const { return address - base; }
  };

  // Adds [base, base + length); false (nothing added) when it is empty or overlaps a range.
  bool insert(Address base, Address length, Value value) {
    if (length == 0 || overlaps(base, length)) {
      return false;
    }
    ranges_.emplace(base, Range{base, length, std::move(value)});
    return true;
  }
  // Removes the range that starts at `base`.
  bool erase(Address base) {
    last_ = nullptr;
    return ranges_.erase(base) != 0;
  }
  // The range holding `address`, or null.
  const Range* find(Address address) const {
    if (last_ != nullptr && address - last_->base < last_->length) {
      return last_;
    }
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin()) {
      return nullptr;
    }
    --it;
    if (address - it->first >= it->second.length) {
      return nullptr;
    }
    last_ = &it->second;
    return last_;
  }
  Range* find(Address address) {
    return const_cast<Range*>(static_cast<const AddressRanges*>(this)->find(address));
  }
  // The range that starts exactly at `base`, or null.
  const Range* at(Address base) const {
    auto it = ranges_.find(base);
    return it == ranges_.end() ? nullptr : &it->second;
  }
  // The first range that starts after `address`, or null: where a hole at `address` ends.
  const Range* after(Address address) const {
    auto it = ranges_.upper_bound(address);
    return it == ranges_.end() ? nullptr : &it->second;
  }
  // Whether [base, base + length) shares an address with a range (computed without overflow).
  bool overlaps(Address base, Address length) const {
    if (find(base) != nullptr) {
      return true;
    }
    auto next = ranges_.lower_bound(base);
    return next != ranges_.end() && next->first - base < length;
  }
  bool empty() const { return ranges_.empty(); }
  size_t size() const { return ranges_.size(); }

  template <class F>
  void forEach(F&& f) const {
    for (const auto& [base, range] : ranges_) {
      f(range);
    }
  }

 private:
  std::map<Address, Range> ranges_;
  mutable const Range* last_ = nullptr;
};

}  // namespace pellix::sim
