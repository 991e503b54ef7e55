// The image files of the disks and CD-ROMs: FileStore takes regular files only, finding out that
// a path is none never waits for another program, and an image written by one store is no other
// store's at the same time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "sim/hw/block_store.h"

namespace pellix::sim {
namespace {

// A FIFO or an image file of 4 KiB in a scratch directory of its own, removed with it.
class Scratch {
 public:
  enum class Kind { Fifo, Image };
  explicit Scratch(Kind kind) {
    char name[] = "/tmp/pellix-store-XXXXXX";
    dir_ = ::mkdtemp(name) != nullptr ? name : "";
    if (dir_.empty()) {
      return;
    }
    if (kind == Kind::Fifo) {
      path_ = dir_ + "/image";
      made_ = ::mkfifo(path_.c_str(), 0600) == 0;
      return;
    }
    path_ = dir_ + "/disk.img";
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY, 0600);
    made_ = fd >= 0 && ::ftruncate(fd, 4096) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ~Scratch() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  bool made_ = false;
};

// A FIFO given as an image is refused at once, read-only or not; opened for reading in the
// ordinary way it would hold the program until some writer opened it.
TEST(FileStore, RefusesAFifoWithoutWaitingForAWriter) {
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    Scratch fifo(Scratch::Kind::Fifo);
    ASSERT_TRUE(fifo.made());
    std::packaged_task<bool()> open(
        [&] { return FileStore::open(fifo.path(), readOnly) == nullptr; });
    std::future<bool> refused = open.get_future();
    std::thread opener(std::move(open));
    // The bound only keeps a blocked open from holding the test: a writer then lets it go.
    const bool returned = refused.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
      const int writer = ::open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK);
      opener.join();
      if (writer >= 0) {
        ::close(writer);
      }
    } else {
      opener.join();
    }
    EXPECT_TRUE(returned) << "the open waited for a writer";
    EXPECT_TRUE(refused.get());
  }
}

// One image is one machine's disk: while a store writes it, no other store opens it, and while
// stores only read it, none may write it; readers share it. A store that is gone lets go of it.
TEST(FileStore, AWrittenImageIsNoOtherStoresAtTheSameTime) {
  struct Case {
    bool firstReadOnly;
    bool secondReadOnly;
    bool secondOpens;
  };
  const Case cases[] = {
      {false, false, false},
      {false, true, false},
      {true, false, false},
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firstReadOnly ? "read-only" : "read-write") + " then " +
                 (c.secondReadOnly ? "read-only" : "read-write"));
    Scratch image(Scratch::Kind::Image);
    ASSERT_TRUE(image.made());
    std::unique_ptr<FileStore> first = FileStore::open(image.path(), c.firstReadOnly);
    ASSERT_NE(first, nullptr);
    errno = 0;
    std::unique_ptr<FileStore> second = FileStore::open(image.path(), c.secondReadOnly);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    second.reset();
    first.reset();
    EXPECT_NE(FileStore::open(image.path(), false), nullptr) << "the lock outlived its store";
  }
}

}  // namespace
}  // namespace pellix::sim
