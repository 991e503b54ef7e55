#include "sim/cli/staged_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/cli/arguments.h"

namespace pellix::cli {
namespace {

std::string Failure(const char* what, const std::string& path, const std::string& purpose) {
  return std::string(what) + " " + Quoted(path) + " " + purpose + ": " + std::strerror(errno);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary files not yet committed or discarded, for the signal handler: fixed slots, so
// that the handler reads nothing that is being allocated or moved. A file whose slot cannot be
// had (more outputs than slots, a name past PATH_MAX) is only cleaned up by the run itself.
constexpr size_t kPendingSlots = 64;
char pendingNames[kPendingSlots][PATH_MAX];
volatile std::sig_atomic_t pendingUsed[kPendingSlots];

int Remember(const std::string& temporary) {
  if (temporary.size() >= PATH_MAX) {
    return -1;
  }
  for (size_t i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i] == 0) {
      std::memcpy(pendingNames[i], temporary.c_str(), temporary.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      pendingUsed[i] = 1;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Called after the file was renamed or removed: a signal in between finds no file to remove.
void Forget(int slot) {
  if (slot >= 0) {
    pendingUsed[slot] = 0;
  }
}

void RemovePendingAndEnd(int signal) {
  for (size_t i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i] != 0) {
      ::unlink(pendingNames[i]);
    }
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered when the handler returns
}

}  // namespace

std::unique_ptr<StagedOutput> StagedOutput::create(const std::string& path, std::string purpose,
                                                   std::string* error) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    *error = Failure("cannot create", path, purpose);
    return nullptr;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO: written as it is, nothing to replace.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      *error = Failure("cannot open", path, purpose);
      return nullptr;
    }
    return std::unique_ptr<StagedOutput>(new StagedOutput(path, std::move(purpose), path, "", f));
  }
  std::string destination = path;
  struct stat link {};
  if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      *error = Failure("cannot follow", path, purpose);
      return nullptr;
    }
    destination = resolved;
  }
  size_t slash = destination.rfind('/');
  std::string directory = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  std::string temporary = (slash == std::string::npos ? "./" : directory) + "." + name + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = Failure("cannot create", path, purpose);
    return nullptr;
  }
  ::fchmod(fd, exists ? st.st_mode & 07777 : NewFileMode());
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    *error = Failure("cannot create", path, purpose);
    ::close(fd);
    ::unlink(temporary.c_str());
    return nullptr;
  }
  int slot = Remember(temporary);
  return std::unique_ptr<StagedOutput>(new StagedOutput(
      path, std::move(purpose), std::move(destination), std::move(temporary), f, slot));
}

StagedOutput::~StagedOutput() {
  discard();
}

bool StagedOutput::commit(std::string* error) {
  if (file_ == nullptr) {
    *error = "the data for " + Quoted(path_) + " was already discarded";
    return false;
  }
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    *error = Failure("cannot write", path_, purpose_);
  } else if (!temporary_.empty() && ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    *error = Failure("cannot put in place", path_, purpose_);
    closed = false;
  } else {
    temporary_.clear();
    Forget(slot_);
    return true;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    Forget(slot_);
  }
  return false;
}

void StagedOutput::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    Forget(slot_);
  }
}

namespace {

// Where a file not made yet under `name` would stand: the real path of its directory and its
// last name (empty when the directory does not resolve or the name has no last part).
std::string NewFilePlace(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  char resolved[PATH_MAX];
  if (last.empty() || last == "." || last == ".." ||
      ::realpath(directory.c_str(), resolved) == nullptr) {
    return {};
  }
  return std::string(resolved) + "/" + last;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool firstExists = ::stat(a.c_str(), &first) == 0;
  const bool secondExists = ::stat(b.c_str(), &second) == 0;
  if (firstExists || secondExists) {
    return firstExists && secondExists && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }
  const std::string place = NewFilePlace(a);
  return !place.empty() && place == NewFilePlace(b);
}

void RemoveTemporaryFilesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace pellix::cli
