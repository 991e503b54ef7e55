// pellixsim: the bench. Runs a driver build on the simulated machine and hands it SCSI requests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/cli/arguments.h"
#include "sim/cli/demo.h"
#include "sim/cli/machine_file.h"
#include "sim/cli/run.h"
#include "sim/cli/staged_output.h"

namespace {

// The report on stdout is the run's result: one that could not be written all the way (a full
// disk, a closed stdout) fails the run in one line on stderr.
int Finish(int status) {
  int e = std::fflush(stdout) != 0 ? errno : pellix::cli::ReportWriteError();
  if (e == 0 && std::ferror(stdout) == 0) {
    return status;
  }
  std::fprintf(stderr, "pellixsim: cannot write the report%s%s\n", e != 0 ? ": " : "",
               e != 0 ? std::strerror(e) : "");
  return pellix::cli::kExitBadInput;
}

// A standard descriptor the parent left closed is opened on /dev/null, so that no image or output
// file of the run takes its number and the report is never written into a disk image. Standard
// output is opened for reading only: the report still cannot be written, and the run says so.
bool OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free number is taken, and every number below this one is open.
    if (::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenClosedStandardStreams()) {
    return pellix::cli::kExitBadInput;  // /dev/null cannot be opened: nowhere to say so either
  }
  // A reader that went away (`| head -c1`) is a report that cannot be written, like a full disk:
  // the write fails and the run says so, instead of the program being killed with its temporary
  // output files left behind.
  std::signal(SIGPIPE, SIG_IGN);
  pellix::cli::RemoveTemporaryFilesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "demo") {
    return Finish(pellix::cli::RunDemo(stdout));
  }
  if (args.size() == 1 && args[0] == "help") {
    args[0] = "--help";
  }
  if (args.empty()) {
    std::fputs(pellix::cli::UsageText().c_str(), stderr);
    return pellix::cli::kExitBadInput;
  }
  pellix::cli::ParseResult parsed = pellix::cli::ParseArguments(args);
  if (parsed.help) {
    std::fputs(pellix::cli::UsageText().c_str(), stdout);
    return Finish(pellix::cli::kExitSuccess);
  }
  if (parsed.completion) {
    std::fputs(pellix::cli::CompletionScript().c_str(), stdout);
    return Finish(pellix::cli::kExitSuccess);
  }
  if (!parsed.plan) {
    std::fprintf(stderr, "pellixsim: %s\n", parsed.error.c_str());
    return pellix::cli::kExitBadInput;
  }
  if (parsed.plan->dumpMachine) {
    if (std::string past = pellix::cli::MachineFaultsPastEnd(*parsed.plan); !past.empty()) {
      std::fprintf(stderr, "pellixsim: %s\n", past.c_str());
      return pellix::cli::kExitBadInput;
    }
    if (std::string unwritable = pellix::cli::MachineTextUnwritable(*parsed.plan);
        !unwritable.empty()) {
      std::fprintf(stderr, "pellixsim: %s\n", unwritable.c_str());
      return pellix::cli::kExitBadInput;
    }
    std::fputs(pellix::cli::MachineFileText(*parsed.plan).c_str(), stdout);
    return Finish(pellix::cli::kExitSuccess);
  }
  return Finish(pellix::cli::RunPlan(*parsed.plan, stdout, stderr));
}
