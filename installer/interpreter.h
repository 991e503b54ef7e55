// The run of an information file: the variables, the statement store, the first label, the
// header phase (VER, TITLE), the title, the main phase (MENU, COMMAND, SEARCH, COPY, MODIFY,
// ENDMSG, JUMP, END), the end messages. Each phase dispatches on the label most recently read;
// the handlers parse their section and hand the record to the section's action.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "installer/dos/dos_services.h"
#include "installer/dos/text_file.h"
#include "installer/entry.h"
#include "installer/reader.h"
#include "installer/records.h"
#include "installer/result.h"
#include "installer/variables.h"

namespace pellix::installer {

class Interpreter;

// What the sections that act do once they have been parsed. Each returns the section's result:
// Continue to go on with the label in the LabelBuffer, or the result that ends the run.
class SectionActions {
 public:
  virtual ~SectionActions() = default;
  virtual ResultCode Menu(Interpreter& run, MenuSection& menu) = 0;
  virtual ResultCode Command(Interpreter& run, CommandSection& command) = 0;
  virtual ResultCode Search(Interpreter& run, SearchSection& search) = 0;
  virtual ResultCode Copy(Interpreter& run, CopySection& copy) = 0;
  virtual ResultCode Modify(Interpreter& run, ModifySection& modify) = 0;
};

// Reads and checks MENU, COMMAND, SEARCH, COPY and MODIFY sections without carrying them out:
// the run goes on with the label after each of them.
class CheckOnlyActions : public SectionActions {
 public:
  ResultCode Menu(Interpreter&, MenuSection&) override { return ResultCode::Continue; }
  ResultCode Command(Interpreter&, CommandSection&) override { return ResultCode::Continue; }
  ResultCode Search(Interpreter&, SearchSection&) override { return ResultCode::Continue; }
  ResultCode Copy(Interpreter&, CopySection&) override { return ResultCode::Continue; }
  ResultCode Modify(Interpreter&, ModifySection&) override { return ResultCode::Continue; }
};

using SectionHandler = ResultCode (*)(Interpreter& run);

struct SectionEntry {
  const char* keyword;
  SectionHandler handler;
};

// The two section tables.
std::span<const SectionEntry> HeaderSections();
std::span<const SectionEntry> MainSections();

// Runs the handlers of one table, starting with the label in the LabelBuffer, until one gives
// anything but Continue; a label the table does not know ends the phase with LabelNotFound.
ResultCode DispatchPhase(Interpreter& run, std::span<const SectionEntry> table);

class Interpreter {
 public:
  Interpreter(DosServices& dos, const InstallOptions& options, ErrorContext& errors,
              SectionActions& actions);

  // The whole run of an open information file. The interpreter must outlive the error report,
  // which shows its LabelBuffer and command line.
  ResultCode Run(TextReader& file, std::string_view program_directory);

  // Goes forward to the label `name` and skips its body: Continue (the label after the target's
  // body is in the LabelBuffer), EndOfScript, FileAccessError or OutOfMemory.
  ResultCode Jump(const char* name);

  DosServices& dos() { return dos_; }
  const InstallOptions& options() const { return options_; }
  ErrorContext& errors() { return errors_; }
  InstallVariables& variables() { return variables_; }
  LabelBuffer& label() { return label_; }
  StatementStore& store() { return store_; }
  ScriptReader& reader() { return *reader_; }
  SectionActions& actions() { return actions_; }
  MessageList& title() { return title_; }
  MessageList& end_messages() { return end_messages_; }
  CommandSection& command() { return command_; }
  SearchSection& search() { return search_; }

  // Makes `path` the file name that the error report shows; the interpreter keeps the text.
  void set_current_file(std::string path) {
    current_file_ = std::move(path);
    errors_.current_file_name = current_file_.c_str();
  }

  // The store state that lines read while a section acts go to: after the section's own lines.
  void set_section_state(const StoreState& state) { section_state_ = state; }

 private:
  DosServices& dos_;
  const InstallOptions& options_;
  ErrorContext& errors_;
  SectionActions& actions_;
  InstallVariables variables_;
  LabelBuffer label_;
  StatementStore store_;
  ScriptReader* reader_ = nullptr;
  StoreState section_state_;
  std::string publisher_line_;
  std::string current_file_;
  MessageList title_;
  MessageList end_messages_;
  // Records that outlive their section: the error report may show the last command line.
  CommandSection command_;
  SearchSection search_;
};

}  // namespace pellix::installer
