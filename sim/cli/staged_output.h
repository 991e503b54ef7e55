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
               std::string temporary, std::FILE* file, int slot = -1)
      : path_(std::move(path)),
        purpose_(std::move(purpose)),
        destination_(std::move(destination)),
        temporary_(std::move(temporary)),
        file_(file),
        slot_(slot) {}

  std::string path_;  // as the command line gave it
  std::string purpose_;
  std::string destination_;  // the file that takes the bytes (a link's target)
  std::string temporary_;    // empty when the destination is written directly
  std::FILE* file_;
  int slot_;  // of the signal handler's list of temporary files, or -1
};

// Both names lead to the same file: the same existing file (the same device and inode, links
// followed), or for names that do not exist yet the same place (dir/x and dir/./x, say), where
// either output would be made.
bool SameFile(const std::string& a, const std::string& b);

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of the staged
// outputs still open, then end the program by that signal: a run stopped from outside leaves
// every file as it was and nothing beside it. A signal the parent left ignored stays ignored.
void RemoveTemporaryFilesOnSignals();

}  // namespace pellix::cli
