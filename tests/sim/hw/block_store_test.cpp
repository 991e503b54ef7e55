// The image files of the disks and CD-ROMs: FileStore takes regular files only, and finding out
// that a path is none never waits for another program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "sim/hw/block_store.h"

namespace pellix::sim {
namespace {

// A FIFO in a scratch directory of its own, removed with it.
class ScratchFifo {
 public:
  ScratchFifo() {
    char name[] = "/tmp/pellix-fifo-XXXXXX";
    dir_ = ::mkdtemp(name) != nullptr ? name : "";
    path_ = dir_ + "/image";
    made_ = !dir_.empty() && ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~ScratchFifo() {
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
    ScratchFifo fifo;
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

}  // namespace
}  // namespace pellix::sim
