// The built `install` program on a terminal (a pseudo-terminal): keys are read one at a time
// without echo, typed UTF-8 reaches the program as CP932, and the terminal gets its mode back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/installer/host_fixture.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::Sjis;

constexpr auto kBound = std::chrono::seconds(20);  // no run here takes more than a moment

std::string InstallProgram() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "installer" / "install").string();
}

class TerminalRun : public testing::HostTree {
 protected:
  void SetUp() override {
    HostTree::SetUp();
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
    HostTree::TearDown();
  }

  bool Raw() {
    struct termios now;
    return ::tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
  }

  // Starts install on the terminal, types `keys` once it reads keys without echo, and gives all
  // it wrote.
  std::string Run(const std::string& console, const std::string& keys) {
    const std::string program = InstallProgram();
    const std::string drives = "PELLIX_DOS_DRIVES=C=" + Host("c").string();
    const std::string mode = "PELLIX_DOS_CONSOLE=" + console;
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) {
        ::dup2(slave_, fd);
      }
      ::close(master_);
      // The program starts as a shell's foreground command does, whatever this test program
      // was started with (a shell's background job has SIGINT and SIGQUIT ignored).
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        ::signal(s, SIG_DFL);
      }
      if (ignored_ != 0) {
        ::signal(ignored_, SIG_IGN);  // as nohup starts a program
      }
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      char* envp[] = {const_cast<char*>(drives.c_str()), const_cast<char*>(mode.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp);
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::string out;
    bool typed = false;
    bool ended = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
        char buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
          out.append(buffer, static_cast<size_t>(n));
          continue;
        }
      }
      if (ended) {
        break;  // exited, and nothing more to read
      }
      if (!typed && Raw()) {
        if (signal_ != 0) {
          ::kill(child, signal_);  // while the program waits for a key
        }
        // Keys only for a program that lives on: a restored terminal would echo them.
        if (signal_ == 0 || signal_ == ignored_) {
          EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
        typed = true;
      }
      ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    EXPECT_TRUE(ended) << "install did not end; it wrote: " << out;
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    status_ = status;
    if (signal_ == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  struct termios before_;
  int ignored_ = 0;  // a signal the program is started with ignored
  int signal_ = 0;   // a signal sent while it waits for a key
  int status_ = 0;
};

TEST_F(TerminalRun, KeysAreReadWithoutEchoAndTheModeIsRestored) {
  WriteHostFile("c/INSTALL.DAT",
                "[TITLE]\n[MENU]\nPARA=\"one\",'1',\"[ONE]\"\nPARA=\"two\",'2',\"[TWO]\"\n"
                "[ONE]\n[TWO]\n[ENDMSG]\nMSG=\"done\"\n[END]\n");
  // The terminal's own output processing turns each line end into CR LF.
  EXPECT_EQ(Run("sjis", "x12\r"), "one\r\ntwo\r\n>1\b2\b\r\ndone\r\n");
  struct termios after;
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

TEST_F(TerminalRun, TypedUtf8ReachesTheProgramAsCp932) {
  // The key is the half-width katakana "ｱ", 0xB1 in CP932.
  WriteHostFile("c/INSTALL.DAT", "[TITLE]\n[MENU]\nMSG=\"" + Sjis("選択") +
                                     "\"\nPARA='\xB1',\"[A]\"\n[A]\n[ENDMSG]\nMSG=\"" +
                                     Sjis("完了") + "\"\n[END]\n");
  EXPECT_EQ(Run("utf8", "ｱ\r"), "選択\r\n>ｱ\b\r\n完了\r\n");
}

struct EndingSignalCase {
  const char* name;
  int ignored;
  int sent;
  bool ends;  // the signal ends the program
};

void PrintTo(const EndingSignalCase& c, std::ostream* os) {
  *os << c.name;
}

class EndingSignal : public TerminalRun, public ::testing::WithParamInterface<EndingSignalCase> {};

// A signal that ends the program puts the terminal back in its mode first; one that the parent
// left ignored stays ignored, and the run goes on.
TEST_P(EndingSignal, EndsWithTheTerminalRestoredUnlessTheParentIgnoredIt) {
  WriteHostFile("c/INSTALL.DAT",
                "[TITLE]\n[MENU]\nPARA=\"one\",'1',\"[ONE]\"\n[ONE]\n[ENDMSG]\nMSG=\"done\"\n"
                "[END]\n");
  ignored_ = GetParam().ignored;
  signal_ = GetParam().sent;
  const std::string out = Run("sjis", "1\r");
  struct termios after;
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  if (GetParam().ends) {
    EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == GetParam().sent) << status_;
    EXPECT_EQ(out, "one\r\n>");
  } else {
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << status_;
    EXPECT_EQ(out, "one\r\n>1\b\r\ndone\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(EndingSignalCase{"Terminate", 0, SIGTERM, true},
                                           EndingSignalCase{"Interrupt", 0, SIGINT, true},
                                           EndingSignalCase{"HangUp", 0, SIGHUP, true},
                                           EndingSignalCase{"HangUpIgnoredAsByNohup", SIGHUP,
                                                            SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::installer
