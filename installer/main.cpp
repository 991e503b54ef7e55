// install: the DOS installer on the host DOS machine of the PELLIX_DOS_* settings.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/dos/host_dos.h"
#include "installer/entry.h"
#include "installer/actions.h"

namespace {

constexpr int kBadSetting = 2;  // exit status when the DOS machine cannot be set up

bool TerminalIsUtf8() {
  if (isatty(STDOUT_FILENO) == 0 || std::setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// A standard stream the parent left closed is opened on /dev/null (input then ends at once), so
// that no file of the run takes its number: keys are never read from the information file, and
// console text never lands in a file being copied or rewritten.
bool OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free number is taken, and every number below this one is open.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellix::installer;
  if (!OpenClosedStandardStreams()) {
    return kBadSetting;  // /dev/null cannot be opened: there is nowhere to say so either
  }
  HostDosConfig config;
  std::string error;
  if (!LoadHostDosConfig([](const char* name) { return std::getenv(name); }, TerminalIsUtf8(),
                         config, error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return kBadSetting;
  }
  std::unique_ptr<HostDos> dos = HostDos::Create(config, error);
  if (dos == nullptr) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return kBadSetting;
  }
  // DOS passes the program's full DOS path as argument 0.
  std::vector<std::string> args{dos->program_path()};
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  ScriptActions actions;
  const int status = InstallMain(*dos, args, actions);
  dos.reset();  // flushes the console and restores the terminal
  return status;
}
