// The console of the host DOS machine: standard output, buffered, and keys from standard input
// without echo. A terminal is put in raw mode for key input and restored on every exit. In UTF-8
// mode the CP932 bytes are shown as UTF-8 and typed UTF-8 reaches the program as CP932; the
// program itself only ever sees CP932.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::installer {

class HostConsole {
 public:
  explicit HostConsole(bool utf8);
  ~HostConsole();
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  void Write(std::string_view bytes);
  void Flush();
  // One key, or nothing once standard input has ended.
  std::optional<uint8_t> ReadKey();

  // The terminal back in the mode it had before the first key (safe from a signal handler).
  static void RestoreTerminal();

 private:
  bool ReadByte(uint8_t& byte);
  // The next byte of the input, a line end of redirected input as CR.
  bool NextInputByte(uint8_t& byte);
  void WriteOut(std::string_view text);

  bool utf8_;
  bool input_is_terminal_;
  std::string out_;
  std::string pending_lead_;     // a CP932 first byte whose second byte has not been written yet
  std::deque<uint8_t> keys_;     // converted key bytes still to deliver
  std::optional<uint8_t> held_;  // a byte that ended a UTF-8 character early: the next key
  bool last_was_cr_ = false;     // redirected input: a CR LF pair is one Enter
};

// CP932 bytes as UTF-8 (a character without a UTF-8 form, and a first byte whose second byte is
// missing, become "?"); `pending` carries a first byte that ends the text into the next call.
std::string Cp932ToUtf8(std::string_view bytes, std::string& pending);
// One UTF-8 character as CP932 bytes; empty when it has no CP932 form.
std::string Utf8ToCp932(std::string_view character);

}  // namespace pellix::installer
