// The medium behind a disk, CD-ROM or tape model: a flat array of bytes held in host memory or
// in a host file (an image). Reads and writes move whole ranges in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
  // Puts what was written on stable storage (a host file's data on its disk); false when the
  // host fails to. A store in host memory has nothing to do.
  virtual bool flush() { return true; }
  // The bytes of [offset, offset + bytes) in host memory when the store holds them there in one
  // piece, so that a device can hand them out without a copy of its own; null otherwise (then
  // read() copies them). Valid until the next write.
  virtual const uint8_t* view(uint64_t /*offset*/, size_t /*bytes*/) const { return nullptr; }
  // The same for bytes about to be overwritten: the medium's own memory for [offset, offset +
  // bytes), which the caller fills in place (one copy instead of a buffer and write()); null
  // when the store does not hold the range in host memory in one piece or cannot be written.
  virtual uint8_t* writableView(uint64_t /*offset*/, size_t /*bytes*/) { return nullptr; }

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
  const uint8_t* view(uint64_t offset, size_t bytes) const override;
  uint8_t* writableView(uint64_t offset, size_t bytes) override;
  uint8_t* data() { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
};

// A blank medium of any size that takes host memory only for what has been written: 64 KiB
// chunks allocated on first write; unwritten bytes read as zero.
class SparseStore : public BlockStore {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;
  explicit SparseStore(uint64_t bytes) : size_(bytes) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t bytes) override;
  bool write(uint64_t offset, const void* src, size_t bytes) override;
  bool writable() const override { return true; }
  // Within one chunk: the chunk, or zeros for one never written.
  const uint8_t* view(uint64_t offset, size_t bytes) const override;
  // Within one chunk: the chunk, taken (zero-filled) when it was never written.
  uint8_t* writableView(uint64_t offset, size_t bytes) override;
  size_t chunksAllocated() const { return chunks_.size(); }

 private:
  uint64_t size_;
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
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
  bool flush() override;

 private:
  FileStore(int fd, uint64_t size, bool readOnly) : fd_(fd), size_(size), readOnly_(readOnly) {}
  int fd_;
  uint64_t size_;
  bool readOnly_;
};

}  // namespace pellix::sim
