// Helpers of the installer tests: CP932 bytes from readable UTF-8, and whole runs of the
// installer on the in-memory DOS machine.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>
#include <vector>

#include "installer/actions.h"
#include "installer/dos/memory_dos.h"
#include "installer/entry.h"
#include "installer/interpreter.h"

namespace pellix::installer::testing {

inline std::string Convert(const char* to, const char* from, std::string_view text) {
  iconv_t cd = iconv_open(to, from);
  std::string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return "<no iconv>";
  }
  char* src = const_cast<char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    char buffer[64];
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "<bad>";
      break;
    }
  }
  iconv_close(cd);
  return out;
}

// The CP932 bytes of a UTF-8 text.
inline std::string Sjis(std::string_view utf8) {
  return Convert("CP932", "UTF-8", utf8);
}
// The UTF-8 form of CP932 bytes.
inline std::string Utf8(std::string_view cp932) {
  return Convert("UTF-8", "CP932", cp932);
}

// Runs `install` with `args` (argument 0 first) and gives the console bytes.
inline std::string RunInstall(MemoryDos& dos, std::vector<std::string> args,
                              SectionActions* actions = nullptr) {
  CheckOnlyActions check_only;
  dos.ClearConsole();
  InstallMain(dos, args, actions != nullptr ? *actions : check_only);
  return dos.console();
}

// A machine with C:\SETUP\INSTALL.DAT holding `script`, started as C:\SETUP\INSTALL.EXE.
inline std::string RunScriptText(MemoryDos& dos, std::string_view script,
                                 SectionActions* actions = nullptr) {
  dos.AddFile("C:\\SETUP\\INSTALL.DAT", script);
  return RunInstall(dos, {"C:\\SETUP\\INSTALL.EXE"}, actions);
}

// The same run with every section acting.
inline std::string RunScript(MemoryDos& dos, std::string_view script) {
  ScriptActions actions;
  return RunScriptText(dos, script, &actions);
}

// The two banner lines that open every run without a TITLE section.
inline std::string DefaultTitle() {
  return Sjis("≡≡≡≡      Velmora   ソフトウェアインストーラ     Ver 1.03A      ≡≡≡≡\n") +
         PublisherLine() + "\n";
}

}  // namespace pellix::installer::testing
