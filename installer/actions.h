// What the MENU, COMMAND, SEARCH, COPY and MODIFY sections of an information file do once they
// have been parsed: the menu and its jump, the external program and the branch on its exit code,
// the search for a file along an environment variable.
#pragma once

#include <string>
#include <string_view>

#include "installer/interpreter.h"

namespace pellix::installer {

class ScriptActions : public SectionActions {
 public:
  ResultCode Menu(Interpreter& run, MenuSection& menu) override;
  ResultCode Command(Interpreter& run, CommandSection& command) override;
  ResultCode Search(Interpreter& run, SearchSection& search) override;
  ResultCode Copy(Interpreter& run, CopySection& copy) override;
  ResultCode Modify(Interpreter& run, ModifySection& modify) override;
};

// Where a SEARCH finds `file_name`: in the current directory, or else in the first directory of
// the environment variable `variable` that holds it. A full path, or empty when it is nowhere.
std::string FindAlongVariable(DosServices& dos, std::string_view file_name,
                              std::string_view variable);

}  // namespace pellix::installer
