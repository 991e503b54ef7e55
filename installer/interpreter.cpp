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

ResultCode HandleMenu(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  MenuSection menu;
  const ResultCode r = parser.ParseMenu(menu);
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(local);
  return run.actions().Menu(run, menu);
}

ResultCode HandleCommand(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  const ResultCode r = parser.ParseCommand(run.command());
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(local);
  return run.actions().Command(run, run.command());
}

ResultCode HandleSearch(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  const ResultCode r = parser.ParseSearch(run.search());
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(local);
  return run.actions().Search(run, run.search());
}

ResultCode HandleCopy(Interpreter& run) {
  SectionParser parser(run.reader(), run.store().state(), run.variables());
  CopySection copy;
  const ResultCode r = parser.ParseCopy(copy);
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(run.store().state());
  return run.actions().Copy(run, copy);
}

ResultCode HandleModify(Interpreter& run) {
  SectionParser parser(run.reader(), run.store().state(), run.variables());
  ModifySection modify;
  const ResultCode r = parser.ParseModify(modify);
  if (r != kLabelReached) {
    return r;
  }
  run.set_section_state(run.store().state());
  return run.actions().Modify(run, modify);
}

ResultCode HandleJump(Interpreter& run) {
  StoreState local = PrivateState(run);
  SectionParser parser(run.reader(), local, run.variables());
  JumpSection jump;
  const ResultCode r = parser.ParseJump(jump);
  if (r != kLabelReached) {
    return r;
  }
  // A JUMP without LABEL names no place to go.
  if (jump.label == nullptr) {
    return ResultCode::SyntaxError;
  }
  run.set_section_state(local);
  return run.Jump(jump.label);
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
    {"MENU", &HandleMenu}, {"COMMAND", &HandleCommand}, {"SEARCH", &HandleSearch},
    {"COPY", &HandleCopy}, {"MODIFY", &HandleModify},   {"ENDMSG", &HandleEndMessages},
    {"JUMP", &HandleJump}, {"END", &HandleEnd},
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
