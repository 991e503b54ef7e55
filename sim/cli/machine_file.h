// The machine file: one TOML document describing the whole simulated machine of a run (the build
// and its system version, the option string, the card and the PCI devices around it, the reset
// vector, the interrupt line, each device with its identification, timing and faults). The
// command-line options are shorthands for parts of it: `--machine FILE` reads a file into the
// plan first and the options given beside it then apply on top; `--dump-machine` writes the plan
// back as a file, which reads in again to the same plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/cli/arguments.h"

namespace pellix::cli {

// Reads `path` into `plan` (over its defaults). False, with a one-line `error` naming the file
// and the key, on anything the file gets wrong: TOML syntax, an unknown key, a value of the wrong
// type or out of range.
bool LoadMachineFile(const std::string& path, Plan& plan, std::string* error);
// Reads a machine file held in `text` (`name` stands for the file in messages).
bool LoadMachineText(const std::string& text, const std::string& name, Plan& plan,
                     std::string* error);

// The plan's machine as a machine file (its requests are not part of it).
std::string MachineFileText(const Plan& plan);
// Why the plan's machine cannot be written as a machine file, as --dump-machine refuses it: a
// text of the command line (the option string, an image's name) that is not UTF-8, which a
// TOML string cannot hold. Empty when it can be written.
std::string MachineTextUnwritable(const Plan& plan);

// The words of the fault kinds ("bad-blocks", "stay-busy" ...), shared by machine files and the
// `fault` event.
std::optional<FaultKind> FaultKindNamed(std::string_view word);
const char* FaultName(FaultKind kind);
std::string FaultKindWords(const char* separator = ", ");

}  // namespace pellix::cli
