#include "installer/interpreter.h"

#include "installer/messages.h"
#include "installer/sections.h"
#include "installer/statement.h"

namespace pellix::installer {

namespace {

// Parses with a copy of the store's state: the section's lines last only while it runs.
StoreState PrivateState(Interpreter& run) {
  return run.store().state();
}

ResultCode HandleVersion(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  uint16_t number = 0;
  const ResultCode r = parser.ParseVersion(number);
  if (r != kLabelReached) {
    return r;
  }
  // A VER section must name the version the file needs.
  return number == 0 ? ResultCode::SyntaxError : ResultCode::Continue;
}

ResultCode HandleMessages(Interpreter& run, MessageList& list) {
  SectionParser parser(run.reader(), run.store().state(), run.variables());
  const ResultCode r = parser.ParseMessages(list);
  return r == kLabelReached ? ResultCode::Continue : r;
}

ResultCode HandleTitle(Interpreter& run) {
  return HandleMessages(run, run.title());
}
ResultCode HandleEndMessages(Interpreter& run) {
  return HandleMessages(run, run.end_messages());
}

// The sections that act. Each parses its statements into a record and then carries the record
// out. Where the statements live: kPrivate sections parse into a copy of the store's state, so
// their lines last only while they run; kRetained sections keep their lines in the store, whose
// texts their action reads.
enum class Lines : uint8_t { kPrivate, kRetained };

template <typename Record>
using ParseStep = ResultCode (SectionParser::*)(Record& record);
// The record a section parses into: `fresh`, or one the interpreter keeps past the section.
template <typename Record>
using RecordPlace = Record& (*)(Interpreter& run, Record& fresh);
template <typename Record>
using ActStep = ResultCode (*)(Interpreter& run, Record& record);

template <typename Record, Lines kLines, ParseStep<Record> kParse, RecordPlace<Record> kPlace,
          ActStep<Record> kAct>
ResultCode HandleActing(Interpreter& run) {
  StoreState local = PrivateState(run);
  StoreState& state = kLines == Lines::kRetained ? run.store().state() : local;
  SectionParser parser(run.reader(), state, run.variables());
  Record fresh{};
  Record& record = kPlace(run, fresh);
  const ResultCode r = (parser.*kParse)(record);
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(state);
  return kAct(run, record);
}

template <typename Record>
Record& Fresh(Interpreter&, Record& fresh) {
  return fresh;
}
// The error report may show the last command line.
CommandSection& LastCommand(Interpreter& run, CommandSection&) {
  return run.command();
}
SearchSection& LastSearch(Interpreter& run, SearchSection&) {
  return run.search();
}

ResultCode ShowMenu(Interpreter& run, MenuSection& menu) {
  return run.actions().Menu(run, menu);
}
ResultCode RunCommand(Interpreter& run, CommandSection& command) {
  return run.actions().Command(run, command);
}
ResultCode SearchFile(Interpreter& run, SearchSection& search) {
  return run.actions().Search(run, search);
}
ResultCode CopyFiles(Interpreter& run, CopySection& copy) {
  return run.actions().Copy(run, copy);
}
ResultCode ModifyFiles(Interpreter& run, ModifySection& modify) {
  return run.actions().Modify(run, modify);
}
ResultCode JumpToLabel(Interpreter& run, JumpSection& jump) {
  // A JUMP without LABEL names no place to go.
  return jump.label == nullptr ? ResultCode::SyntaxError : run.Jump(jump.label);
}

ResultCode HandleEnd(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  // More labels after END end the run with LabelNotFound, the end of the file with EndOfScript.
  return parser.SkipEnd();
}

constexpr SectionEntry kHeaderTable[] = {
    {"VER", &HandleVersion},
    {"TITLE", &HandleTitle},
};

constexpr SectionEntry kMainTable[] = {
    {"MENU", &HandleActing<MenuSection, Lines::kPrivate, &SectionParser::ParseMenu,
                           &Fresh<MenuSection>, &ShowMenu>},
    {"COMMAND", &HandleActing<CommandSection, Lines::kPrivate, &SectionParser::ParseCommand,
                              &LastCommand, &RunCommand>},
    {"SEARCH", &HandleActing<SearchSection, Lines::kPrivate, &SectionParser::ParseSearch,
                             &LastSearch, &SearchFile>},
    {"COPY", &HandleActing<CopySection, Lines::kRetained, &SectionParser::ParseCopy,
                           &Fresh<CopySection>, &CopyFiles>},
    {"MODIFY", &HandleActing<ModifySection, Lines::kRetained, &SectionParser::ParseModify,
                             &Fresh<ModifySection>, &ModifyFiles>},
    {"ENDMSG", &HandleEndMessages},
    {"JUMP", &HandleActing<JumpSection, Lines::kPrivate, &SectionParser::ParseJump,
                           &Fresh<JumpSection>, &JumpToLabel>},
    {"END", &HandleEnd},
};

}  // namespace

std::span<const SectionEntry> HeaderSections() {
  return kHeaderTable;
}
std::span<const SectionEntry> MainSections() {
  return kMainTable;
}

ResultCode DispatchPhase(Interpreter& run, std::span<const SectionEntry> table) {
  run.errors().current_section_label = run.label().text;
  for (;;) {
    const SectionEntry* found = nullptr;
    for (const SectionEntry& entry : table) {
      if (LabelsEqual(run.label().text, entry.keyword)) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) {
      return ResultCode::LabelNotFound;
    }
    const ResultCode r = found->handler(run);
    if (r != ResultCode::Continue) {
      return r;
    }
  }
}

Interpreter::Interpreter(DosServices& dos, const InstallOptions& options, ErrorContext& errors,
                         SectionActions& actions)
    : dos_(dos), options_(options), errors_(errors), actions_(actions) {}

ResultCode Interpreter::Jump(const char* name) {
  errors_.searched_label = label_.text;
  const StoreState state = section_state_;
  // The target is the label that ended the section, or the next label line that equals it.
  while (!LabelsEqual(label_.text, name)) {
    if (const ResultCode r = reader_->SkipToLabel(state); r != ResultCode::Continue) {
      return r;
    }
  }
  // The target's own body is skipped; the dispatcher goes on with the label after it.
  return reader_->SkipToLabel(state);
}

ResultCode Interpreter::Run(TextReader& file, std::string_view program_directory) {
  ScriptReader reader(file, errors_, label_);
  reader_ = &reader;
  variables_.Initialize(dos_, program_directory);
  publisher_line_ = PublisherLine();
  title_.Clear();
  title_.Add(Text(Message::kBanner).data());
  title_.Add(publisher_line_.c_str());
  end_messages_.Clear();

  ResultCode result = store_.Obtain(dos_);
  if (result == ResultCode::Continue) {
    result = reader.FindFirstLabel();
  }
  if (result == ResultCode::Continue) {
    store_.Reset();
    section_state_ = store_.state();
    result = DispatchPhase(*this, HeaderSections());
    if (result == ResultCode::LabelNotFound) {
      result = ResultCode::Continue;  // the first label of the main phase
    }
    ShowMessageList(dos_, variables_, title_);
    if (result == ResultCode::Continue) {
      store_.Reset();
      section_state_ = store_.state();
      result = DispatchPhase(*this, MainSections());
    }
  }
  // The end messages lie in the store: they are shown before it is given back.
  ShowMessageList(dos_, variables_, end_messages_);
  store_.Release();
  reader_ = nullptr;
  return result;
}

}  // namespace pellix::installer
