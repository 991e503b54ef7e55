// A file that a run writes (the data of `read ... to FILE`, the registry of --registry, the
// waveform of --vcd). The bytes go to a temporary file in the same directory, which takes the
// file's place by rename only when the run commits it (a read's data and the registry when the
// run succeeded, the waveform when the run got to its end): until then, and when it is discarded,
// the file stays exactly as it was. A file that is a symbolic link is replaced where the link
// points; an existing device or FIFO has nothing to replace and is written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace pellix::cli {

class StagedOutput {
 public:
  // Creates the temporary file (or opens the device); null, with a one-line `error`, when that
  // fails. `purpose` ends the file's name in the messages ("for the read's data").
  static std::unique_ptr<StagedOutput> create(const std::string& path, std::string purpose,
                                              std::string* error);
  ~StagedOutput();  // discards what was not committed
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  std::FILE* file() { return file_; }
  const std::string& path() const { return path_; }
  // Puts the written bytes in place of the file. False, with `error`, when closing or renaming
  // fails (the temporary file is then removed).
  bool commit(std::string* error);
  // Removes the temporary file; the file stays as it was.
  void discard();

 private:
  StagedOutput(std::string path, std::string purpose, std::string destination,
               std::string temporary, std::FILE* file)
      : path_(std::move(path)),
        purpose_(std::move(purpose)),
        destination_(std::move(destination)),
        temporary_(std::move(temporary)),
        file_(file) {}

  std::string path_;  // as the command line gave it
  std::string purpose_;
  std::string destination_;  // the file that takes the bytes (a link's target)
  std::string temporary_;    // empty when the destination is written directly
  std::FILE* file_;
};

// Both names lead to the same existing file (the same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace pellix::cli
