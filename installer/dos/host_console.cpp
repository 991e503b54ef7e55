#include "installer/dos/host_console.h"

#include <iconv.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "installer/dos/sjis.h"

namespace pellix::installer {

namespace {

// The terminal mode saved before raw mode; restored at exit and on fatal signals.
struct termios g_saved_mode;
volatile sig_atomic_t g_raw_mode = 0;

void EnterRawMode() {
  if (g_raw_mode || tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) {
    return;
  }
  struct termios raw = g_saved_mode;
  // No echo, one key at a time, Enter as CR; signals still work and restore the terminal
  // (host_signals.h). Keys typed ahead are kept, as DOS keeps them in its keyboard buffer.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  static bool restored_at_exit = false;
  if (!restored_at_exit) {
    restored_at_exit = true;
    std::atexit(&HostConsole::RestoreTerminal);
  }
  // Marked raw before the mode changes: a signal that arrives just after the change must find
  // the mark and put the saved mode back (restoring a mode that did not change is harmless).
  g_raw_mode = 1;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    g_raw_mode = 0;
  }
}

// What a CP932 character without a UTF-8 form is shown as.
constexpr char kReplacement = '?';

// The length of the UTF-8 sequence that `b` starts, or 0 when no sequence starts with it (a
// continuation byte, or a byte that UTF-8 never uses).
size_t Utf8Length(uint8_t b) {
  if (b < 0x80) {
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    return 3;
  }
  return b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}

// A byte of the form 10xxxxxx.
constexpr bool IsUtf8Continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Converts with iconv; false when a character has no form in the target. The two converters
// are opened once; both code pages are stateless, so each call starts afresh.
bool Convert(bool to_utf8, std::string_view in, std::string& out) {
  static const iconv_t kToUtf8 = iconv_open("UTF-8", "CP932");
  static const iconv_t kToCp932 = iconv_open("CP932", "UTF-8");
  const iconv_t cd = to_utf8 ? kToUtf8 : kToCp932;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[16];
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view bytes, std::string& pending) {
  std::string out;
  std::string in = pending + std::string(bytes);
  pending.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = ByteOf(in[i]);
    if (b < 0x80) {
      out += in[i];
      continue;
    }
    size_t n = 1;
    if (IsLeadByte(b)) {
      if (i + 1 == in.size()) {
        pending = in.substr(i);
        break;
      }
      if (!IsTrailByte(ByteOf(in[i + 1]))) {
        out += kReplacement;  // a first byte without its second: the next byte is its own
        continue;
      }
      n = 2;
    }
    std::string converted;
    if (Convert(true, std::string_view(in).substr(i, n), converted)) {
      out += converted;
    } else {
      out += kReplacement;
    }
    i += n - 1;
  }
  return out;
}

std::string Utf8ToCp932(std::string_view character) {
  std::string out;
  if (!Convert(false, character, out)) {
    out.clear();
  }
  return out;
}

HostConsole::HostConsole(bool utf8) : utf8_(utf8), input_is_terminal_(isatty(STDIN_FILENO) != 0) {}

HostConsole::~HostConsole() {
  Flush();
  if (!pending_lead_.empty()) {
    pending_lead_.clear();
    WriteOut(std::string(1, kReplacement));  // the text ended inside a double-byte character
  }
  RestoreTerminal();
}

void HostConsole::RestoreTerminal() {
  if (g_raw_mode) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_mode);
    g_raw_mode = 0;
  }
}

void HostConsole::Write(std::string_view bytes) {
  out_ += bytes;
  if (out_.size() >= 4096) {
    Flush();
  }
}

void HostConsole::Flush() {
  const std::string text = utf8_ ? Cp932ToUtf8(out_, pending_lead_) : out_;
  out_.clear();
  WriteOut(text);
}

void HostConsole::WriteOut(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // a closed output loses the text; the run goes on
    }
    done += static_cast<size_t>(n);
  }
}

bool HostConsole::ReadByte(uint8_t& byte) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return true;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return false;
  }
}

bool HostConsole::NextInputByte(uint8_t& byte) {
  for (;;) {
    if (held_) {
      byte = *held_;
      held_.reset();
    } else if (!ReadByte(byte)) {
      return false;
    }
    if (input_is_terminal_) {
      return true;
    }
    // Redirected input: a line end (LF, CR or CR LF) is the Enter key.
    const bool after_cr = last_was_cr_;
    last_was_cr_ = byte == '\r';
    if (byte == '\n') {
      if (after_cr) {
        continue;
      }
      byte = '\r';
    }
    return true;
  }
}

std::optional<uint8_t> HostConsole::ReadKey() {
  Flush();
  if (input_is_terminal_) {
    EnterRawMode();
  }
  while (keys_.empty()) {
    uint8_t b = 0;
    if (!NextInputByte(b)) {
      return std::nullopt;
    }
    if (!utf8_ || b < 0x80) {
      keys_.push_back(b);
      continue;
    }
    // A UTF-8 character: its first byte, then bytes of the form 10xxxxxx only; any other byte is
    // the next key. An invalid or cut sequence is one key without a CP932 form, which no prompt
    // takes: nothing of it reaches the program.
    const size_t length = Utf8Length(b);
    std::string character(1, static_cast<char>(b));
    while (character.size() < length) {
      uint8_t c = 0;
      if (!ReadByte(c)) {
        break;
      }
      if (!IsUtf8Continuation(c)) {
        held_ = c;
        break;
      }
      character += static_cast<char>(c);
    }
    if (character.size() == length) {
      for (char c : Utf8ToCp932(character)) {
        keys_.push_back(ByteOf(c));
      }
    }
  }
  const uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace pellix::installer
