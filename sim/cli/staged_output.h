// A file that a run writes (the data of `read ... to FILE`, the waveform of --vcd). The bytes go to
// a temporary file in the same directory, which takes the file's place by rename only when the run
// succeeds: a run that fails or stops leaves the file exactly as it was. A file that is a symbolic
// link is replaced where the link points; an existing device or FIFO has nothing to replace and is
// written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace pellix::cli {

class StagedOutput {
 public:
  // Creates the temporary file (or opens the device); null, with a one-line `error`, when that
  // fails. `purpose` names what the file is for in the errors.
  static std::unique_ptr<StagedOutput> create(const std::string& path, std::string* error,
                                              const std::string& purpose = "the read's data");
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
  StagedOutput(std::string path, std::string destination, std::string temporary, std::FILE* file,
               std::string purpose)
      : path_(std::move(path)),
        destination_(std::move(destination)),
        temporary_(std::move(temporary)),
        purpose_(std::move(purpose)),
        file_(file) {}

  std::string path_;         // as the command line gave it
  std::string destination_;  // the file that takes the bytes (a link's target)
  std::string temporary_;    // empty when the destination is written directly
  std::string purpose_;      // what the file is for, in the errors
  std::FILE* file_;
};

// Both names lead to the same existing file (the same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace pellix::cli
