#include "installer/dos/host_signals.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "installer/dos/host_console.h"

namespace pellix::installer {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};

// Partial files: the copy in progress and the rewritten start-up file; a few places suffice.
constexpr int kPartialFiles = 4;
char g_partial_paths[kPartialFiles][PATH_MAX];
volatile sig_atomic_t g_partial_used[kPartialFiles] = {};

struct sigaction g_xfsz_before;
bool g_installed = false;

void EndOnSignal(int signal_number) {
  for (int i = 0; i < kPartialFiles; ++i) {
    if (g_partial_used[i]) {
      ::unlink(g_partial_paths[i]);
      g_partial_used[i] = 0;
    }
  }
  HostConsole::RestoreTerminal();
  // The signal is blocked while its handler runs: raised again, it ends the program on return.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) {
    sigaddset(&set, s);
  }
  return set;
}

}  // namespace

void InstallEndingSignals() {
  if (g_installed) {
    return;
  }
  g_installed = true;
  struct sigaction ending = {};
  ending.sa_handler = &EndOnSignal;
  ending.sa_mask = EndingSet();
  for (int s : kEndingSignals) {
    struct sigaction before = {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;  // ignored by the parent: it stays so
    }
    ::sigaction(s, &ending, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &g_xfsz_before);
}

EndingSignalsBlocked::EndingSignalsBlocked() {
  const sigset_t set = EndingSet();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

bool RegisterPartialFile(const char* host_path) {
  if (std::strlen(host_path) >= PATH_MAX) {
    return false;
  }
  for (int i = 0; i < kPartialFiles; ++i) {
    if (!g_partial_used[i]) {
      std::strcpy(g_partial_paths[i], host_path);
      g_partial_used[i] = 1;
      return true;
    }
  }
  return false;
}

void ForgetPartialFile(const char* host_path) {
  for (int i = 0; i < kPartialFiles; ++i) {
    if (g_partial_used[i] && std::strcmp(g_partial_paths[i], host_path) == 0) {
      g_partial_used[i] = 0;
    }
  }
}

void RestoreSignalsForChild() {
  if (g_installed) {
    ::sigaction(SIGXFSZ, &g_xfsz_before, nullptr);
  }
  // Handlers go back to the default by exec itself; the mask is inherited, so it is cleared.
  const sigset_t set = EndingSet();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace pellix::installer
