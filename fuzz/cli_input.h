// One input of the pellixsim reader fuzzer: the first byte chooses the reader, the rest is its
// text. Only parsing and checking: no machine starts, no file is read or written.
//   0  a machine file (TOML); when it reads, the machine it describes is written as a machine
//      file again, which must read back and write out the same (what --dump-machine promises),
//      and its registry text is read as the run would read it
//   1  a scenario script, on the default machine
//   2  a command line, its arguments separated by NUL bytes; one naming a machine file, a
//      script or standard input is left out, so that nothing is read. A plan it gives writes
//      out as a machine file that reads back
//   3  a registry text, into the Windows NT registry (bit 2 of the first byte clear) or the
//      Windows 9x one (set); when it reads, the registry as the system keeps it over a restart is
//      listed, and that listing must read into a fresh registry and list again the same
// Every refusal must be one line of text that says something. ASan and UBSan watch every access.
// Shared by the fuzzer and the test that replays its seeds and the inputs it has found faults
// with.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench/builds.h"
#include "sim/cli/arguments.h"
#include "sim/cli/machine_file.h"
#include "sim/nt/registry_text.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/win9x/win9x_services.h"

namespace pellix::fuzzing {
namespace cli_input {

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "cli fuzzer: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A refusal is one line that says something.
inline void CheckRefusal(const std::string& error, const char* reader) {
  if (error.empty()) {
    Fail(reader, "refused without a word");
  }
  if (error.find('\n') != std::string::npos || error.find('\r') != std::string::npos) {
    Fail(reader, "a refusal of more than one line: " + error);
  }
}

// The plan's machine as a machine file must read back into a plan that writes the same file.
inline void CheckMachineRoundTrip(const cli::Plan& plan) {
  const std::string text = cli::MachineFileText(plan);
  cli::Plan again;
  again.build = &sim::kNtCardBus;
  std::string error;
  if (!cli::LoadMachineText(text, "dump", again, &error)) {
    Fail("a written machine file does not read back", error + "\n" + text);
  }
  const std::string second = cli::MachineFileText(again);
  if (second != text) {
    Fail("a machine file read back writes out differently", text + "\n----\n" + second);
  }
}

// The registry's listing as the system keeps it over a restart.
inline std::string KeptRegistry(bool nt, sim::nt::NtKernel& kernel, sim::w9x::Win9xServices& w9x) {
  if (nt) {
    kernel.registry().reboot();
    return sim::RegistryText(kernel.registry().tree(), sim::kNtRegistryLead, true);
  }
  return sim::RegistryText(w9x.registry(), "", true);
}

// Reads `text` into a fresh registry of the system; true when it reads, with the kept listing.
inline bool ReadRegistry(std::string_view text, bool nt, std::string* listing,
                         sim::RegistryTextError* error) {
  sim::nt::NtKernel kernel;
  sim::w9x::Win9xServices w9x;
  sim::RegistryTree& tree = nt ? kernel.registry().tree() : w9x.registry();
  if (!sim::ReadRegistryText(text, nt ? sim::kNtRegistryLead : "", &tree, error)) {
    return false;
  }
  *listing = KeptRegistry(nt, kernel, w9x);
  return true;
}

inline size_t LineCount(std::string_view text) {
  size_t lines = 1;
  for (char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}

inline bool CheckRegistry(std::string_view text, bool nt, const char* reader) {
  std::string listing;
  sim::RegistryTextError error;
  if (!ReadRegistry(text, nt, &listing, &error)) {
    CheckRefusal(error.message, reader);
    if (error.line < 1 || error.line > LineCount(text)) {
      Fail(reader, "a refusal names line " + std::to_string(error.line) + " of " +
                       std::to_string(LineCount(text)));
    }
    return false;
  }
  std::string again;
  if (!ReadRegistry(listing, nt, &again, &error)) {
    Fail("a registry listing does not read back",
         "line " + std::to_string(error.line) + ": " + error.message + "\n" + listing);
  }
  if (again != listing) {
    Fail("a registry listing read back lists differently", listing + "\n----\n" + again);
  }
  return true;
}

inline bool RunMachineFile(std::string_view text) {
  cli::Plan plan;
  plan.build = &sim::kNtCardBus;
  std::string error;
  if (!cli::LoadMachineText(std::string(text), "fuzz.toml", plan, &error)) {
    CheckRefusal(error, "machine file");
    return false;
  }
  if (plan.build == nullptr) {
    Fail("machine file", "a machine file read without a build");
  }
  if (!plan.machine.registry.empty()) {
    std::string listing;
    sim::RegistryTextError registryError;
    if (!ReadRegistry(plan.machine.registry, plan.build->hostNt, &listing, &registryError)) {
      CheckRefusal(registryError.message, "machine file registry");
      return false;
    }
  }
  CheckMachineRoundTrip(plan);
  return true;
}

inline bool CheckParse(const cli::ParseResult& result, const char* reader) {
  if (!result.plan) {
    if (!result.help && !result.completion) {
      CheckRefusal(result.error, reader);
    }
    return false;
  }
  if (result.plan->requests.empty() && !result.plan->dumpMachine) {
    Fail(reader, "a plan without requests");
  }
  // What --dump-machine refuses to write (the other refusal opens image files: not here).
  const std::string unwritable = cli::MachineTextUnwritable(*result.plan);
  if (!unwritable.empty()) {
    CheckRefusal(unwritable, reader);
    return false;
  }
  CheckMachineRoundTrip(*result.plan);
  return true;
}

inline bool RunScript(std::string_view text) {
  return CheckParse(cli::ParseScriptText(text, "fuzz.txt"), "script");
}

// An argument that would have the parser read a file or standard input.
inline bool ReadsInput(const std::string& word) {
  return word == "-" || word.rfind("--machine", 0) == 0 ||
         (!word.empty() && ::access(word.c_str(), F_OK) == 0);
}

inline bool RunArguments(std::string_view text) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\0', at), text.size());
    std::string word(text.substr(at, end - at));
    at = end + 1;
    if (!ReadsInput(word)) {
      args.push_back(std::move(word));
    }
  }
  return CheckParse(cli::ParseArguments(args), "arguments");
}

}  // namespace cli_input

// True when the chosen reader took the text (and every check on what it gave held).
inline bool RunCliInput(const uint8_t* data, size_t size) {
  using namespace cli_input;
  if (size == 0) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] & 0x03) {
    case 0:
      return RunMachineFile(text);
    case 1:
      return RunScript(text);
    case 2:
      return RunArguments(text);
    default:
      return CheckRegistry(text, (data[0] & 0x04) == 0, "registry text");
  }
}

}  // namespace pellix::fuzzing
