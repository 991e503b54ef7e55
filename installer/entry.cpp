/*
 * Runs the installer from its command line to its final message. InstallMain parses the arguments,
 * shows the usage text if asked, and otherwise works out the script path, opens the script and
 * lets an Interpreter run it through a TextReader. The ErrorContext is shared: the interpreter is
 * given it, and ReportResult takes the line number, file and label of the message from it.
 */
#include "installer/entry.h"

#include "installer/console_text.h"
#include "installer/dos/sjis.h"
#include "installer/dos/text_file.h"
#include "installer/interpreter.h"

namespace pellix::installer {

// Expects the arguments without the program name. The last argument that is no option wins: "/d A
// B" sets verbose and leaves B as the script path.
InstallOptions ParseCommandLine(const std::vector<std::string>& args) {
  InstallOptions options;
  for (const std::string& arg : args) {
    if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) {
      // Only a sign and one letter count; anything longer is ignored without a message.
      if (arg.size() != 2) {
        continue;
      }
      switch (AsciiUpper(arg[1])) {
        case 'H':
        case '?':
          options.help_requested = true;
          break;
        case 'D':
          options.verbose = true;
          break;
        default:
          break;
      }
      continue;
    }
    options.script_path_given = true;
    options.script_path = arg.substr(0, kScriptPathLimit);
  }
  return options;
}

namespace {

std::string_view FirstWord(std::string_view argument0) {
  argument0 = argument0.substr(0, kProgramPathLimit);
  return argument0.substr(0, argument0.find(' '));
}

}  // namespace

// The result has no backslash at its end: C:\SETUP\INST.EXE gives C:\SETUP, and C:\INST.EXE gives
// C:. Without any backslash it is empty. A backslash value that is the second byte of a
// double-byte character does not count.
std::string ProgramDirectory(std::string_view argument0) {
  const std::string_view path = FirstWord(argument0);
  const size_t slash = FindLastSingleByte(path, '\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Takes what follows the last backslash or colon, up to the first dot: C:INST.EXE gives INST, and
// A.B.EXE gives A. Both loops step over the second byte of a double-byte character, which may have
// the value of a backslash.
std::string ProgramBaseName(std::string_view argument0) {
  std::string_view name = argument0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' || name[i] == ':') {
      start = i + 1;
    } else if (IsLeadByte(ByteOf(name[i])) && i + 1 < name.size()) {
      ++i;
    }
  }
  name.remove_prefix(start);
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') {
      return std::string(name.substr(0, i));
    }
    if (IsLeadByte(ByteOf(name[i])) && i + 1 < name.size()) {
      ++i;
    }
  }
  return std::string(name);
}

std::string ScriptPath(const InstallOptions& options, std::string_view program_directory) {
  if (options.script_path_given) {
    return options.script_path;
  }
  return Format(Text(Message::kScriptPathFormat),
                {program_directory, Text(Message::kDefaultScriptName)});
}

std::string PublisherLine() {
  const std::string_view text = Text(Message::kPublisher);
  std::string line;
  // Sets the text flush right; a text of 30 in a width of 40 would get 10 blanks. The test must
  // stay, because the subtraction is unsigned and would wrap for a longer text, which is shown
  // whole.
  if (text.size() < kPublisherLineWidth) {
    line.assign(kPublisherLineWidth - text.size(), ' ');
  }
  line += text;
  return line;
}

void ShowUsage(DosServices& dos, std::string_view argument0) {
  const std::string base = ProgramBaseName(argument0);
  Write(dos, Format("%s\n", {Text(Message::kBanner)}));
  Write(dos, Format("%s\n\n", {PublisherLine()}));
  Write(dos, Message::kUsageHeading);
  WriteFormat(dos, Message::kUsageCommand, {base});
  WriteFormat(dos, Message::kUsageDefault, {Text(Message::kDefaultScriptName)});
  Write(dos, Message::kUsageDefaultRead);
  WriteFormat(dos, Message::kUsageNote, {base});
  Write(dos, Message::kUsageNoteEnd);
}

namespace {

// Which optional lines the report of a code shows.
struct ReportEntry {
  ResultCode code;
  Message message;
  bool line_number;
  enum { kNoFile, kCurrentFile, kCommandText } file;
  enum { kNoLabel, kSearchedLabel, kCurrentLabel } label;
};

// A code with no entry here makes ReportResult print nothing at all. Each code may stand here
// once, since the search does not stop at the first match and a later entry would win.
constexpr ReportEntry kReports[] = {
    {ResultCode::OutOfMemory, Message::kOutOfMemory, false, ReportEntry::kNoFile,
     ReportEntry::kNoLabel},
    {ResultCode::LabelNotFound, Message::kLabelNotFound, false, ReportEntry::kNoFile,
     ReportEntry::kSearchedLabel},
    {ResultCode::FileAccessError, Message::kFileAccessError, false, ReportEntry::kCurrentFile,
     ReportEntry::kNoLabel},
    {ResultCode::SyntaxError, Message::kSyntaxError, true, ReportEntry::kNoFile,
     ReportEntry::kCurrentLabel},
    {ResultCode::VersionMismatch, Message::kVersionMismatch, false, ReportEntry::kNoFile,
     ReportEntry::kNoLabel},
    {ResultCode::CommandFailed, Message::kCommandFailed, true, ReportEntry::kCommandText,
     ReportEntry::kCurrentLabel},
    {ResultCode::Aborted, Message::kAborted, false, ReportEntry::kNoFile, ReportEntry::kNoLabel},
    {ResultCode::CopyFailed, Message::kCopyFailed, false, ReportEntry::kNoFile,
     ReportEntry::kNoLabel},
};

}  // namespace

void ReportResult(DosServices& dos, ResultCode result, const ErrorContext& context) {
  const ReportEntry* entry = nullptr;
  for (const ReportEntry& e : kReports) {
    if (e.code == result) {
      entry = &e;
    }
  }
  if (entry == nullptr) {
    return;
  }
  Write(dos, "\n");
  if (result != ResultCode::Aborted) {
    Write(dos, Message::kErrorPrefix);
  }
  Write(dos, Format("%s\n", {Text(entry->message)}));
  // A counter of 0 means no line to name, so the line is left out even for codes that ask for it.
  if (entry->line_number && context.line_counter != 0) {
    WriteFormat(dos, Message::kLineNumberFormat, {FormatArg::Number(context.line_counter)});
  }
  // Stays null when the entry wants no file or the context has none, and then no file line is
  // printed. The label below works the same way.
  const char* file = entry->file == ReportEntry::kCurrentFile   ? context.current_file_name
                     : entry->file == ReportEntry::kCommandText ? context.command_text
                                                                : nullptr;
  if (file != nullptr) {
    WriteFormat(dos, Message::kFileNameFormat, {file});
  }
  const char* label = entry->label == ReportEntry::kSearchedLabel  ? context.searched_label
                      : entry->label == ReportEntry::kCurrentLabel ? context.current_section_label
                                                                   : nullptr;
  if (label != nullptr) {
    WriteFormat(dos, Message::kSectionLabelFormat, {label});
  }
}

int InstallMain(DosServices& dos, const std::vector<std::string>& args, SectionActions& actions) {
  ErrorContext context;
  const std::string argument0 = args.empty() ? std::string() : args[0];
  // The program name is skipped only if there is one; stepping past the start of an empty vector
  // would be undefined.
  const InstallOptions options =
      ParseCommandLine(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (options.help_requested) {
    ShowUsage(dos, argument0);
    return 0;
  }
  context.line_counter = 0;
  const std::string program_directory = ProgramDirectory(argument0);
  const std::string path = ScriptPath(options, program_directory);
  // Keeps a pointer into path, so path must stay alive and unchanged until ReportResult has
  // printed the name.
  context.current_file_name = path.c_str();
  Interpreter run(dos, options, context, actions);
  // Stands when Open fails, so the report then names the script file that could not be opened.
  ResultCode result = ResultCode::FileAccessError;
  FileHandle file = 0;
  if (dos.Open(path, OpenMode::kRead, file) == DosError::kNone) {
    TextReader text(dos, file);
    result = run.Run(text, program_directory);
    // TextReader only borrows the handle and does not close it, so it is closed here once the run
    // is over.
    dos.Close(file);
  }
  ReportResult(dos, result, context);
  return 0;
}

}  // namespace pellix::installer
