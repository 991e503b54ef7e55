#include "sim/cli/staged_output.h"

#include <cerrno>
#include <climits>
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
  return std::unique_ptr<StagedOutput>(
      new StagedOutput(path, std::move(purpose), std::move(destination), std::move(temporary), f));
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
    return true;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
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
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace pellix::cli
