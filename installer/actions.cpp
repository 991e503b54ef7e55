/*
 * Carries out parsed script sections through the DOS services and variables of the interpreter
 * run. Each handler answers with a ResultCode: branches to a label go through run.Jump, and
 * failures come back as their own codes. COPY and MODIFY are handed on to their own functions,
 * while SEARCH leaves the place of the file it found in fdrv and fdir.
 */
#include "installer/actions.h"

#include <vector>

#include "installer/copy.h"
#include "installer/dos/sjis.h"
#include "installer/modify.h"
#include "installer/prompts.h"

namespace pellix::installer {

namespace {

bool IsFile(DosServices& dos, std::string_view path) {
  uint16_t attributes = 0;
  return dos.GetAttributes(path, attributes) == DosError::kNone &&
         (attributes & kAttributeDirectory) == 0;
}

// A path with its drive letter and root: relative ones are made full.
std::string Complete(DosServices& dos, const std::string& path) {
  // A forward slash after the colon is not taken as a root here, so C:/X goes through FullPath; if
  // that fails, the path comes back as given.
  if (path.size() >= 3 && IsAsciiLetter(ByteOf(path[0])) && path[1] == ':' && path[2] == '\\') {
    return path;
  }
  std::string full;
  return dos.FullPath(path, full) == DosError::kNone ? full : path;
}

}  // namespace

std::string FindAlongVariable(DosServices& dos, std::string_view file_name,
                              std::string_view variable) {
  const std::string name(file_name);
  if (!name.empty() && IsFile(dos, name)) {
    return Complete(dos, name);
  }
  const std::optional<std::string> value = dos.GetEnvironment(variable);
  if (!value || name.empty()) {
    return {};
  }
  // Entries separated by runs of ";".
  size_t start = 0;
  while (start < value->size()) {
    // At the last entry find gives npos, which the minimum turns into the text's length, and end +
    // 1 then ends the loop. "A:\;;B:\" yields "A:\", an empty entry that is skipped, and "B:\".
    const size_t end = std::min(value->find(';', start), value->size());
    std::string candidate = value->substr(start, end - start);
    start = end + 1;
    if (candidate.empty()) {
      continue;
    }
    auto ends_with = [&candidate](char c) {
      return FindLastSingleByte(candidate, c) == candidate.size() - 1;
    };
    if (!ends_with('/') && !ends_with('\\') && !ends_with(':')) {
      candidate += '\\';
    }
    candidate += name;
    if (candidate.size() < kFindNameSize && IsFile(dos, candidate)) {
      return Complete(dos, candidate);
    }
  }
  return {};
}

ResultCode ScriptActions::Menu(Interpreter& run, MenuSection& menu) {
  const char* label = nullptr;
  if (const ResultCode r = ShowMenu(run.dos(), run.variables(), menu, label);
      r != ResultCode::Continue) {
    return r;
  }
  return run.Jump(label);
}

ResultCode ScriptActions::Command(Interpreter& run, CommandSection& command) {
  // Set before the first return, so that each failure below finds this command's text in the error
  // state.
  run.errors().command_text = command.command_text;
  if (command.arguments[0] == nullptr) {
    return ResultCode::CommandFailed;  // no FILE statement: nothing to run
  }
  std::vector<std::string> words;
  for (const char* const* word = command.arguments; *word != nullptr; ++word) {
    words.emplace_back(*word);
  }
  const int exit_code = run.dos().RunProgram(words[0], words);
  if (exit_code == kProgramNotRun) {
    return ResultCode::CommandFailed;
  }
  // A choice without a label leads nowhere and is passed over.
  const char* default_label = nullptr;
  for (int16_t i = 0; i < command.choice_count; ++i) {
    const Choice& choice = command.choices[i];
    if (choice.label == nullptr) {
      continue;
    }
    // An equal key wins at once, even after a default: with keys 1, kNoKey and 2, exit code 2
    // takes the third choice and a code matching none takes the second.
    if (choice.key == exit_code) {
      return run.Jump(choice.label);
    }
    if (choice.key == kNoKey) {
      default_label = choice.label;  // the last default branch counts
    }
  }
  return default_label != nullptr ? run.Jump(default_label) : ResultCode::CommandFailed;
}

ResultCode ScriptActions::Search(Interpreter& run, SearchSection& search) {
  if (search.label == nullptr) {
    return ResultCode::SyntaxError;  // a SEARCH without FIND has nothing to look for
  }
  const std::string found = FindAlongVariable(run.dos(), search.file_name, search.variable_name);
  if (found.empty()) {
    return run.Jump(search.label);
  }
  InstallVariables& v = run.variables();
  v.fdrv = static_cast<int16_t>(found[0] - 'A');
  const size_t slash = FindLastSingleByte(found, '\\');
  // Stores the directory without drive or closing backslash: in C:\DOS\EDIT.COM the last one is at
  // 6, so the four characters \DOS are taken, within the limit. A file in the root has it at 2 and
  // leaves fdir empty.
  v.fdir =
      slash > 2 ? found.substr(2, std::min(slash - 2, kDirectoryVariableLimit)) : std::string();
  return ResultCode::Continue;
}

ResultCode ScriptActions::Copy(Interpreter& run, CopySection& copy) {
  return CarryOutCopy(run, copy);
}

ResultCode ScriptActions::Modify(Interpreter& run, ModifySection& modify) {
  return CarryOutModify(run, modify);
}

}  // namespace pellix::installer
