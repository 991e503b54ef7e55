// The medium behind a disk, CD-ROM or tape model: a flat array of bytes held in host memory or
// in a host file (an image). Reads and writes move whole ranges in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellix::sim {

class BlockStore {
 public:
  virtual ~BlockStore() = default;
  virtual uint64_t size() const = 0;
  // Both fail (false) when the range does not lie inside the medium or the host I/O fails.
  virtual bool read(uint64_t offset, void* dst, size_t bytes) = 0;
  virtual bool write(uint64_t offset, const void* src, size_t bytes) = 0;
  virtual bool writable() const = 0;

 protected:
  bool inside(uint64_t offset, size_t bytes) const {
    return offset <= size() && bytes <= size() - offset;
  }
};

// Zero-filled (or given) bytes owned by the store.
class MemoryStore : public BlockStore {
 public:
  explicit MemoryStore(uint64_t bytes) : data_(bytes) {}
  explicit MemoryStore(std::vector<uint8_t> contents) : data_(std::move(contents)) {}
  uint64_t size() const override { return data_.size(); }
  bool read(uint64_t offset, void* dst, size_t bytes) override;
  bool write(uint64_t offset, const void* src, size_t bytes) override;
  bool writable() const override { return true; }
  uint8_t* data() { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
};

// A host image file, opened read-write or read-only. open() returns null when the file cannot
// be opened.
class FileStore : public BlockStore {
 public:
  static std::unique_ptr<FileStore> open(const std::string& path, bool readOnly);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t bytes) override;
  bool write(uint64_t offset, const void* src, size_t bytes) override;
  bool writable() const override { return !readOnly_; }

 private:
  FileStore(int fd, uint64_t size, bool readOnly) : fd_(fd), size_(size), readOnly_(readOnly) {}
  int fd_;
  uint64_t size_;
  bool readOnly_;
};

}  // namespace pellix::sim
