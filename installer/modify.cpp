#include "installer/modify.h"

#include <utility>
#include <vector>

#include "installer/console_text.h"
#include "installer/dos/dos_path.h"
#include "installer/dos/sjis.h"
#include "installer/dos/text_file.h"
#include "installer/prompts.h"
#include "installer/target.h"

namespace pellix::installer {

namespace {

// A lone "\" after an optional drive and colon.
bool IsRootDirectory(std::string_view directory) {
  if (directory.size() >= 2 && directory[1] == ':') {
    directory.remove_prefix(2);
  }
  return directory == "\\";
}

// `name` in the directory of MDRV and MDIR.
std::string PathInTarget(const InstallVariables& v, const char* name) {
  const FormatArg drive = FormatArg::Char(static_cast<char>('A' + v.mdrv));
  return IsRootDirectory(v.mdir) ? Format("%c:\\%s", {drive, name})
                                 : Format("%c:%s\\%s", {drive, v.mdir, name});
}

// ASCII capitals lowered; double-byte characters kept whole. `starts` marks where characters
// begin.
std::string FoldForSearch(std::string_view s, std::vector<bool>* starts) {
  std::string out(s);
  if (starts != nullptr) {
    starts->assign(s.size() + 1, false);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (starts != nullptr) {
      (*starts)[i] = true;
    }
    if (IsLeadByte(ByteOf(out[i])) && i + 1 < out.size()) {
      ++i;
    } else {
      out[i] = AsciiLower(out[i]);
    }
  }
  return out;
}

// Writes the new file: rule lines and old lines, each rule once.
class Rewriter {
 public:
  Rewriter(TextWriter& out, EditedFile& file, const std::vector<std::string>& lines)
      : out_(out), file_(file), lines_(lines) {}

  void WriteRules(RuleKind kind) {
    for (int16_t i = 0; i < file_.rule_count; ++i) {
      if (file_.rules[i].kind == kind && file_.rules[i].written == 0) {
        WriteRule(i);
      }
    }
  }

  void WriteOldLine(const std::string& line) {
    for (int16_t i = 0; i < file_.rule_count; ++i) {
      const EditRule& rule = file_.rules[i];
      if (rule.kind == RuleKind::kSearch && ContainsText(line, rule.search)) {
        if (rule.written == 0) {
          WriteRule(i);  // the first line that holds the text is replaced
          return;
        }
        break;
      }
    }
    Put(line);
    unterminated_ = line.back() != '\n';
  }

  bool failed() const { return failed_; }

 private:
  void WriteRule(int16_t i) {
    // A last old line without a line end is not joined to the line after it.
    if (std::exchange(unterminated_, false)) {
      Put("\n");
    }
    Put(lines_[static_cast<size_t>(i)] + "\n");
    file_.rules[i].written = 1;
  }
  void Put(std::string_view text) { failed_ = failed_ || !out_.Write(text); }

  TextWriter& out_;
  EditedFile& file_;
  const std::vector<std::string>& lines_;
  bool unterminated_ = false;
  bool failed_ = false;
};

// The next line of a text file with its line end; false at the end of the file or an error.
bool ReadTextLine(TextReader& in, std::string& line, bool& error) {
  line.clear();
  for (;;) {
    uint8_t b = 0;
    const TextReader::Status s = in.Next(b);
    if (s != TextReader::Status::kByte) {
      error = s == TextReader::Status::kError;
      return !line.empty() && !error;
    }
    line += static_cast<char>(b);
    if (b == '\n') {
      return true;
    }
  }
}

}  // namespace

std::string DefaultBackupPath(std::string_view target) {
  const size_t slash = FindLastSingleByte(target, '\\');
  const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  for (size_t i = name; i < target.size(); ++i) {
    if (target[i] == '.') {
      return std::string(target.substr(0, i)) + ".LOG";
    }
    if (IsLeadByte(ByteOf(target[i])) && i + 1 < target.size()) {
      ++i;
    }
  }
  return std::string(target) + ".LOG";
}

bool ContainsText(std::string_view line, std::string_view text) {
  std::vector<bool> starts;
  const std::string folded_line = FoldForSearch(line, &starts);
  const std::string folded_text = FoldForSearch(text, nullptr);
  for (size_t at = folded_line.find(folded_text); at != std::string::npos;
       at = folded_line.find(folded_text, at + 1)) {
    if (starts[at] || at == folded_line.size()) {
      return true;
    }
  }
  return false;
}

ResultCode RewriteFile(Interpreter& run, EditedFile& file) {
  DosServices& dos = run.dos();
  const InstallVariables& variables = run.variables();
  const std::string target = PathInTarget(variables, file.name);
  const std::string backup =
      file.backup != nullptr ? PathInTarget(variables, file.backup) : DefaultBackupPath(target);
  // Every rule's line is expanded before anything changes: a reference error leaves the file
  // as it was.
  std::vector<std::string> lines;
  for (int16_t i = 0; i < file.rule_count; ++i) {
    char expanded[kExpansionSize];
    if (const ResultCode r = Expand(variables, file.rules[i].line, expanded, sizeof expanded);
        r != ResultCode::Continue) {
      return r;
    }
    lines.emplace_back(expanded);
  }
  run.set_current_file(target);
  std::string full_target, full_backup;
  if (dos.FullPath(target, full_target) != DosError::kNone ||
      dos.FullPath(backup, full_backup) != DosError::kNone ||
      DosNamesEqual(full_target, full_backup)) {
    return ResultCode::FileAccessError;  // a backup in the target's place would lose it
  }
  // The new file is written beside the old one and takes its place only when it is complete;
  // the old file then moves to the backup path. A failure leaves both where they were.
  std::string partial;
  FileHandle out_handle = 0;
  if (dos.CreateUnique(DirectoryPart(full_target), partial, out_handle) != DosError::kNone) {
    return ResultCode::FileAccessError;
  }
  TextWriter out(dos, out_handle);
  Rewriter rewriter(out, file, lines);
  bool read_error = false;
  rewriter.WriteRules(RuleKind::kHead);
  FileHandle in_handle = 0;
  if (dos.Open(target, OpenMode::kRead, in_handle) == DosError::kNone) {
    TextReader in(dos, in_handle);
    std::string line;
    while (!rewriter.failed() && ReadTextLine(in, line, read_error)) {
      rewriter.WriteOldLine(line);
    }
    dos.Close(in_handle);
  }
  rewriter.WriteRules(RuleKind::kSearch);
  rewriter.WriteRules(RuleKind::kTail);
  const bool closed = dos.Close(out_handle) == DosError::kNone;
  if (rewriter.failed() || read_error || !closed ||
      dos.Replace(partial, target, std::string_view(backup)) != DosError::kNone) {
    dos.Delete(partial);
    return ResultCode::FileAccessError;
  }
  return ResultCode::Continue;
}

ResultCode CarryOutModify(Interpreter& run, ModifySection& modify) {
  DosServices& dos = run.dos();
  InstallVariables& variables = run.variables();
  bool yes = false;
  if (const ResultCode r = Confirm(dos, variables, modify.confirm_messages, yes);
      r != ResultCode::Continue) {
    return r;
  }
  if (!yes) {
    Write(dos, "\n");
    ShowMessageList(dos, variables, modify.skip_messages);
    return ResultCode::Continue;
  }
  char resolved[kExpansionSize];
  const TargetChoice target{modify.drive,
                            modify.directory,
                            modify.path,
                            modify.drive_messages,
                            modify.directory_messages,
                            modify.not_found_messages,
                            variables.mdrv,
                            variables.mdir,
                            true};
  if (const ResultCode r = ChooseTarget(run, target, resolved); r != ResultCode::Continue) {
    return r;
  }
  if (modify.path.mode == 0 && !DirectoryExists(dos, resolved) &&
      !MakeDirectoryPath(dos, resolved)) {
    run.set_current_file(resolved);
    return ResultCode::FileAccessError;
  }
  for (int16_t i = 0; i < modify.file_count; ++i) {
    if (const ResultCode r = RewriteFile(run, modify.files[i]); r != ResultCode::Continue) {
      return r;
    }
  }
  Write(dos, "\n");
  ShowMessageList(dos, variables, modify.complete_messages);
  return ResultCode::Continue;
}

}  // namespace pellix::installer
