// How the host DOS machine ends on a signal. SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGABRT
// remove the partial files still registered, put the terminal back in its mode and then end the
// program with the same signal; a signal that the parent left ignored (as nohup leaves SIGHUP)
// stays ignored. SIGXFSZ is ignored, so a write past the file-size limit is an ordinary write
// error; programs started from here get it back as it was.
#pragma once

#include <signal.h>

namespace pellix::installer {

// Installs the handlers, once per process.
void InstallEndingSignals();

// Blocks the ending signals while it lives, so that a file is made, moved or removed together
// with its registration.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// A host file that an ending signal removes until it is forgotten: a copy or a rewritten start-up
// file that is not complete yet. False when every place of the table is taken. Called with the
// ending signals blocked, together with the call that makes, moves or removes the file.
bool RegisterPartialFile(const char* host_path);
void ForgetPartialFile(const char* host_path);

// In a started program's process, before exec: signal settings as the installer found them.
void RestoreSignalsForChild();

}  // namespace pellix::installer
