/*
 * Moves byte ranges in and out of three kinds of medium: one contiguous vector, a map of
 * separately allocated chunks, and a host file. Reads and writes check the whole range with
 * inside() first, so one that runs past the end fails before a byte moves. The two in-memory
 * stores also lend pointers into their own memory, while the file store keeps the base class's
 * null views. A file store comes from open(), which takes a lock along with the descriptor; both
 * last until the destructor.
 */
#include "sim/hw/block_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pellix::sim {

bool MemoryStore::read(uint64_t offset, void* dst, size_t bytes) {
  if (!inside(offset, bytes)) {
    return false;
  }
  std::memcpy(dst, data_.data() + offset, bytes);
  return true;
}

const uint8_t* MemoryStore::view(uint64_t offset, size_t bytes) const {
  return inside(offset, bytes) ? data_.data() + offset : nullptr;
}

uint8_t* MemoryStore::writableView(uint64_t offset, size_t bytes) {
  return inside(offset, bytes) ? data_.data() + offset : nullptr;
}

bool MemoryStore::write(uint64_t offset, const void* src, size_t bytes) {
  if (!inside(offset, bytes)) {
    return false;
  }
  std::memcpy(data_.data() + offset, src, bytes);
  return true;
}

bool SparseStore::read(uint64_t offset, void* dst, size_t bytes) {
  if (!inside(offset, bytes)) {
    return false;
  }
  auto* out = static_cast<uint8_t*>(dst);
  while (bytes > 0) {
    uint64_t index = offset / kChunkBytes;
    size_t within = static_cast<size_t>(offset % kChunkBytes);
    // Stops at the chunk's end: 1,000 bytes at offset 65,000 go as 536 from chunk 0, then 464 from
    // the start of chunk 1.
    size_t n = std::min(bytes, kChunkBytes - within);
    auto it = chunks_.find(index);
    // Reading a hole allocates nothing, so a scan of a blank medium does not grow the map.
    if (it == chunks_.end()) {
      std::memset(out, 0, n);
    } else {
      std::memcpy(out, it->second.get() + within, n);
    }
    out += n;
    offset += n;
    bytes -= n;
  }
  return true;
}

const uint8_t* SparseStore::view(uint64_t offset, size_t bytes) const {
  static const uint8_t kBlank[kChunkBytes] = {};
  // The zero-byte test must precede the subtraction, which would wrap at offset 0. Two bytes at
  // 65,535 touch chunks 0 and 1, so they get null.
  if (!inside(offset, bytes) || bytes == 0 ||
      offset / kChunkBytes != (offset + bytes - 1) / kChunkBytes) {
    return nullptr;
  }
  auto it = chunks_.find(offset / kChunkBytes);
  const uint8_t* chunk = it == chunks_.end() ? kBlank : it->second.get();
  return chunk + offset % kChunkBytes;
}

uint8_t* SparseStore::writableView(uint64_t offset, size_t bytes) {
  if (!inside(offset, bytes) || bytes == 0 ||
      offset / kChunkBytes != (offset + bytes - 1) / kChunkBytes) {
    return nullptr;
  }
  // The chunk is taken as soon as the view is asked for, whether or not the caller then fills it.
  auto& chunk = chunks_[offset / kChunkBytes];
  if (!chunk) {
    chunk = std::make_unique<uint8_t[]>(kChunkBytes);  // value-initialised: zeros
  }
  return chunk.get() + offset % kChunkBytes;
}

bool SparseStore::write(uint64_t offset, const void* src, size_t bytes) {
  if (!inside(offset, bytes)) {
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(src);
  while (bytes > 0) {
    uint64_t index = offset / kChunkBytes;
    size_t within = static_cast<size_t>(offset % kChunkBytes);
    size_t n = std::min(bytes, kChunkBytes - within);
    auto& chunk = chunks_[index];
    if (!chunk) {
      chunk = std::make_unique<uint8_t[]>(kChunkBytes);  // value-initialised: zeros
    }
    std::memcpy(chunk.get() + within, in, n);
    in += n;
    offset += n;
    bytes -= n;
  }
  return true;
}

std::unique_ptr<FileStore> FileStore::open(const std::string& path, bool readOnly) {
  // Without O_NONBLOCK a FIFO opened for reading would wait for a writer; the flag is cleared
  // once the file is known to be a regular one.
  int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  // As a disk drive is one machine's, an image written by one program is not another's at the
  // same time (an NBD export and a pellixsim run on one file): a writer holds the image's lock
  // alone, readers share it. A store that cannot have it fails with EWOULDBLOCK.
  if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // close() may overwrite errno, and the caller needs the lock's own error.
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  // The size is fixed here; later growth of the file stays out of reach.
  return std::unique_ptr<FileStore>(new FileStore(fd, static_cast<uint64_t>(st.st_size), readOnly));
}

bool FileStore::flush() {
  if (readOnly_) {
    return true;
  }
  int r = 0;
  do {
    r = ::fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

FileStore::~FileStore() {
  ::close(fd_);
}

bool FileStore::read(uint64_t offset, void* dst, size_t bytes) {
  if (!inside(offset, bytes)) {
    return false;
  }
  auto* out = static_cast<uint8_t*>(dst);
  while (bytes > 0) {
    // pread() may deliver less than asked, hence the loop. A failure part-way leaves the earlier
    // pieces in dst.
    ssize_t n = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;  // error, or the file shrank under us
    }
    out += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool FileStore::write(uint64_t offset, const void* src, size_t bytes) {
  if (readOnly_ || !inside(offset, bytes)) {
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(src);
  while (bytes > 0) {
    ssize_t n = ::pwrite(fd_, in, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero progress counts as failure too, otherwise the loop could spin forever. Pieces already
    // written stay in the file.
    if (n <= 0) {
      return false;
    }
    in += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace pellix::sim
