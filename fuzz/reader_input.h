// One input of the information-file reader fuzzer: the first byte chooses how the run is made,
// the rest is the information file. With bit 3 set every section acts on a small machine (a
// floppy with files, start-up files, a program whose exit code is the first byte's high half)
// and the keys are a few answers and Enters. Shared by the fuzzer and the regression test of the
// inputs it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "installer/actions.h"
#include "installer/dos/memory_dos.h"
#include "installer/entry.h"
#include "installer/interpreter.h"

namespace pellix::installer::fuzzing {

// Follows the first choice of every menu and the first branch of every command, so that jumps
// and skipped bodies are read too.
class JumpingActions : public CheckOnlyActions {
 public:
  ResultCode Menu(Interpreter& run, MenuSection& menu) override {
    return menu.choice_count > 0 && menu.choices[0].label != nullptr
               ? run.Jump(menu.choices[0].label)
               : ResultCode::Continue;
  }
  ResultCode Command(Interpreter& run, CommandSection& command) override {
    run.errors().command_text = command.command_text;
    return command.choice_count > 0 && command.choices[0].label != nullptr
               ? run.Jump(command.choices[0].label)
               : ResultCode::CommandFailed;
  }
  ResultCode Search(Interpreter& run, SearchSection& search) override {
    return search.label != nullptr ? run.Jump(search.label) : ResultCode::Continue;
  }
};

inline void RunReaderInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return;
  }
  const uint8_t mode = data[0];
  const std::string script(reinterpret_cast<const char*>(data + 1), size - 1);
  MemoryDos dos;
  dos.AddFile("C:\\SETUP\\INSTALL.DAT", script);
  if ((mode & 0x02) != 0) {
    dos.FailReadAt("C:\\SETUP\\INSTALL.DAT", script.size() / 2);
  }
  std::vector<std::string> args{"C:\\SETUP\\INSTALL.EXE"};
  if ((mode & 0x04) != 0) {
    args.push_back("/D");
  }
  CheckOnlyActions check_only;
  JumpingActions jumping;
  ScriptActions acting;
  SectionActions* actions =
      (mode & 0x01) != 0 ? static_cast<SectionActions*>(&jumping) : &check_only;
  if ((mode & 0x08) != 0) {
    dos.AddDrive('A');
    dos.AddFile("A:\\DRV\\ONE.SYS", "one");
    dos.AddFile("A:\\DRV\\TWO.INF", std::string(12000, 't'));
    dos.AddFile("C:\\CONFIG.SYS", "FILES=30\r\nDEVICE=HIMEM.SYS\r\n");
    dos.AddProgram("C:\\RUN.EXE", [mode](const std::vector<std::string>&) { return mode >> 4; });
    dos.SetEnvironment("PATH", "C:\\;A:\\DRV");
    dos.QueueKeys("1\r\r\ry\r\r\r\r");
    actions = &acting;
  }
  InstallMain(dos, args, *actions);
}

}  // namespace pellix::installer::fuzzing
