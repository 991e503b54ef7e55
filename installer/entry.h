// The frame of a program start: the command line, the program directory, the information file,
// the run, the error report and the usage screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "installer/dos/dos_services.h"
#include "installer/result.h"

namespace pellix::installer {

class SectionActions;

inline constexpr size_t kScriptPathLimit = 128;    // characters of a given information file
inline constexpr size_t kProgramPathLimit = 256;   // characters of argument 0 that are used
inline constexpr size_t kPublisherLineWidth = 75;  // the second banner line, text on the right

struct InstallOptions {
  bool help_requested = false;
  bool verbose = false;  // option D: the extra lines of MODIFY and COPY
  bool script_path_given = false;
  std::string script_path;
};

// `args` holds the arguments after argument 0.
InstallOptions ParseCommandLine(const std::vector<std::string>& args);

// Argument 0 up to its first blank, cut before its last "\" ("C:\SETUP" for C:\SETUP\INSTALL.EXE,
// "C:" for a program in a root directory, empty without any "\").
std::string ProgramDirectory(std::string_view argument0);

// The characters after the last "\" or ":" of argument 0, up to the first ".".
std::string ProgramBaseName(std::string_view argument0);

// The information file that is opened: the given path, or INSTALL.DAT in the program directory.
std::string ScriptPath(const InstallOptions& options, std::string_view program_directory);

// The second banner line: 75 characters with the publisher's text on the right.
std::string PublisherLine();

void ShowUsage(DosServices& dos, std::string_view argument0);

// Writes the report of a result; nothing for EndOfScript, Continue and unknown values.
void ReportResult(DosServices& dos, ResultCode result, const ErrorContext& context);

// A whole program start; `args` begins with argument 0 as DOS passes it (a full path). The exit
// status, always 0.
int InstallMain(DosServices& dos, const std::vector<std::string>& args, SectionActions& actions);

}  // namespace pellix::installer
