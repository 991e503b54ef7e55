// Parsing the sections of the information file: each parse reads statement lines up to the next
// label line (or the end of the file), checks every statement against its section's table and
// limits, and fills the section's record.
//
// Outcomes: kLabelReached (the record is complete, the next label is in the LabelBuffer),
// EndOfScript, or the error that ended the section.
#pragma once

#include <cstdint>

#include "installer/reader.h"
#include "installer/records.h"
#include "installer/statement.h"
#include "installer/variables.h"

namespace pellix::installer {

class SectionParser {
 public:
  // `store` is the store state the section's lines go to: the store's own for sections whose
  // texts are used later, a copy of it for sections whose lines last only while they run.
  SectionParser(ScriptReader& reader, StoreState& store, const InstallVariables& variables)
      : reader_(reader), store_(store), variables_(variables) {}

  // VER: `number` is the last NUM (0 when none). VersionMismatch at once for a NUM above 103.
  ResultCode ParseVersion(uint16_t& number);
  // TITLE and ENDMSG: the list is emptied first.
  ResultCode ParseMessages(MessageList& list);
  ResultCode ParseMenu(MenuSection& menu);
  ResultCode ParseCommand(CommandSection& command);
  ResultCode ParseSearch(SearchSection& search);
  ResultCode ParseJump(JumpSection& jump);
  ResultCode ParseCopy(CopySection& copy);
  ResultCode ParseModify(ModifySection& modify);
  // END: the lines are skipped without any check.
  ResultCode SkipEnd();

 private:
  // The next statement of the section, split, with a keyword the section accepts.
  ResultCode Next(Statement& statement, uint32_t accepted);
  ResultCode Keep(const Statement& statement) { return KeepStatement(store_, statement.length); }
  ResultCode ReadChoice(char* value, Choice& choice);

  ScriptReader& reader_;
  StoreState& store_;
  const InstallVariables& variables_;
};

// Gives every message list of a parsed section that is still empty its built-in text.
void ApplyDefaultMessages(CopySection& copy);
void ApplyDefaultMessages(ModifySection& modify);

}  // namespace pellix::installer
