// pellixsim: the bench. Runs a driver build on the simulated machine and hands it SCSI requests.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cli/arguments.h"
#include "sim/cli/demo.h"
#include "sim/cli/machine_file.h"
#include "sim/cli/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "demo") {
    return pellix::cli::RunDemo(stdout);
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
    return pellix::cli::kExitSuccess;
  }
  if (!parsed.plan) {
    std::fprintf(stderr, "pellixsim: %s\n", parsed.error.c_str());
    return pellix::cli::kExitBadInput;
  }
  if (parsed.plan->dumpMachine) {
    std::fputs(pellix::cli::MachineFileText(*parsed.plan).c_str(), stdout);
    return pellix::cli::kExitSuccess;
  }
  return pellix::cli::RunPlan(*parsed.plan, stdout, stderr);
}
