// The built `install` program as a process on the host DOS machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "tests/installer/host_fixture.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::Sjis;

// What one finished run left behind. A status of -1 means that no exit code was obtained, so a
// test that expects 0 also fails when a signal ended the program.
struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;
};

std::string InstallProgram() {
  // The test program is tests/installer_tests in the build tree; install is installer/install.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The first parent_path drops the program name, the second the tests directory:
  // /b/tests/installer_tests gives /b/installer/install. Starting from /proc/self/exe keeps this
  // independent of the current directory.
  return (self.parent_path().parent_path() / "installer" / "install").string();
}

// Takes over the descriptor: reads until the end of the stream, then closes it. The end comes only
// once no process holds the write end any more, so this also waits for programs that inherited it.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A run in progress. The caller owns the three descriptors and the process: it has to close each
// descriptor, or give it to Drain, and collect the child with waitpid.
struct StartedInstall {
  pid_t pid = -1;
  int in = -1;   // the program's standard input
  int out = -1;  // its standard output and standard error
  int err = -1;
};

// Starts install with only the given environment and arguments. With `shell`, the program is
// started by /bin/sh after that command (such as "ulimit -f 8").
StartedInstall StartInstallProcess(const std::map<std::string, std::string>& env,
                                   const std::vector<std::string>& args,
                                   const std::string& shell = "") {
  // Index 0 of a pipe reads and index 1 writes. The child takes in[0], out[1] and err[1]; the test
  // keeps the other three ends.
  int out[2], err[2], in[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  EXPECT_EQ(::pipe(in), 0);
  // Found before the fork, so that a failing lookup throws in the test and not in the child's copy
  // of it.
  const std::string program = InstallProgram();
  const pid_t child = ::fork();
  // The child never leaves this block: execve replaces it, or _exit ends it with 127 without
  // running the test program's exit handlers.
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The originals go once they are duplicated. Above all in[1] must not stay open here, or the
    // program would hold its own input open and never see it end.
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
      ::close(fd);
    }
    std::vector<std::string> words{program};
    if (!shell.empty()) {
      // After -c and the command text, sh takes the next word as $0 and the rest as $@, so the
      // program and its arguments pass through without being split or expanded again. The exec
      // keeps the process id, so signals and the exit status are those of install and not of a
      // shell around it.
      words = {"/bin/sh", "-c", shell + "; exec \"$0\" \"$@\"", program};
    }
    words.insert(words.end(), args.begin(), args.end());
    // This is the whole environment of the program. Nothing is inherited from the test process, so
    // a variable such as PATH exists only where a test sets it.
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) {
      vars.push_back(k + "=" + v);
    }
    // These hold pointers into the strings of words and vars, so both vectors must be complete
    // before this point and stay unchanged until execve.
    std::vector<char*> argv, envp;
    for (auto& w : words) {
      argv.push_back(w.data());
    }
    for (auto& v : vars) {
      envp.push_back(v.data());
    }
    // execve finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(words[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  // The child's ends are closed in the test by now. With out[1] or err[1] still open here, Drain
  // would wait for an end that never comes.
  return {child, in[1], out[0], err[0]};
}

// Runs install to its end; standard input is `input`. The status is -1 when a signal ended it.
ProcessResult RunInstallProcess(const std::map<std::string, std::string>& env,
                                const std::vector<std::string>& args, const std::string& input = "",
                                const std::string& shell = "") {
  const StartedInstall started = StartInstallProcess(env, args, shell);
  // The whole input is written before any output is read, which suits the few keys typed in these
  // tests. Closing the descriptor afterwards is what lets the program see the end of its input.
  EXPECT_EQ(::write(started.in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(started.in);
  ProcessResult r;
  // Both streams are read to their end before waitpid, so the program is not left blocked on a
  // full output pipe while the test waits for it. Standard error is read second and has to fit in
  // its pipe until then.
  r.out = Drain(started.out);
  r.err = Drain(started.err);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Gives each test a host directory tree in which the directories a and c serve as the DOS drives
// A: and C:, with the program presented as A:\SETUP.EXE.
class InstallProcess : public testing::HostTree {
 protected:
  // emplace leaves an existing key alone, so the values a test passes win over these defaults:
  // with {"PELLIX_DOS_CONSOLE", "utf8"} in extra, the console stays utf8 and sjis is not stored.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("PELLIX_DOS_DRIVES", "A=" + Host("a").string() + ";C=" + Host("c").string());
    extra.emplace("PELLIX_DOS_PROGRAM", "A:\\SETUP.EXE");
    extra.emplace("PELLIX_DOS_CONSOLE", "sjis");
    return extra;
  }
  void SetUp() override {
    HostTree::SetUp();
    // Some tests put no file on drive A, such as MissingInformationFile, so its directory is made
    // here.
    std::filesystem::create_directories(Host("a"));
  }
};

TEST_F(InstallProcess, UsageScreenByteForByte) {
  const ProcessResult r = RunInstallProcess(Env(), {"/?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Sjis("≡≡≡≡      Velmora   ソフトウェアインストーラ     Ver 1.03A      ≡≡≡≡\n") +
                       std::string(75 - 33, ' ') + "Copyright (C) Velmora Corporation\n\n" +
                       Sjis("【使用方法】\n\n") + "    SETUP [Info File]\n\n" +
                       Sjis("            [Info File] 指定がない場合はデフォルトで 'INSTALL.DAT'\n"
                            "            ファイルを読み込みます。\n\n"
                            "   ★注意★ 情報ファイルは'SETUP.EXE'と同じディレクトリ\n"
                            "            に存在する必要があります。\n"));
}

TEST_F(InstallProcess, MissingInformationFile) {
  const ProcessResult r = RunInstallProcess(Env(), {});
  // Errors met while working through an information file are reported on standard output and still
  // end with status 0. Only a bad PELLIX setting is seen to give 2 in these tests.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nError : " + Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                       "File Name = A:\\INSTALL.DAT\n");
}

TEST_F(InstallProcess, SyntaxErrorInAHeaderSection) {
  WriteHostFile("a/install.dat",
                "; sample\r\n[Title]\r\nMSG=\"Setup\"\r\nMSG \"no separator\"\r\n");
  const ProcessResult r = RunInstallProcess(Env(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Setup\n\nError : " + Sjis("文法に間違いがあります。\n") +
                       "Line no. = 4\nSection Label = Title\n");
}

TEST_F(InstallProcess, GivenPathIsRelativeToTheCurrentDirectoryAndShownAsUtf8) {
  // The file's text is Shift_JIS whatever the console is; only the output is converted. [CDRV]
  // gives C: and [CDIR] gives \WORK, both taken from PELLIX_DOS_CWD.
  WriteHostFile("c/work/my.dat", "[TITLE]\nMSG=\"" + Sjis("ドライバ") + " [CDRV][CDIR]\"\n[END]\n");
  const ProcessResult r = RunInstallProcess(
      Env({{"PELLIX_DOS_CWD", "C:\\WORK"}, {"PELLIX_DOS_CONSOLE", "utf8"}}), {"MY.DAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ドライバ C:\\WORK\n");
}

TEST_F(InstallProcess, AFirstByteWithoutItsSecondIsOneReplacementCharacterInUtf8) {
  // The first line ends in a lone first byte, the second holds one before a blank.
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\nMSG=\"abc\x81\"\nMSG=\"x\x81 y\"\nMSG=\"" + Sjis("完了") + "\"\n[END]\n");
  const ProcessResult r = RunInstallProcess(Env({{"PELLIX_DOS_CONSOLE", "utf8"}}), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "abc?\nx? y\n完了\n");
}

TEST_F(InstallProcess, BadSettingStopsBeforeAnythingRuns) {
  const ProcessResult r = RunInstallProcess(Env({{"PELLIX_DOS_VERSION", "six"}}), {"/?"});
  // The settings are checked before the arguments take effect: even /? prints no usage screen, and
  // the message goes to standard error.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "install: PELLIX_DOS_VERSION=six: must be major.minor, such as 6.22\n");
}

TEST_F(InstallProcess, BadSettingIsReportedOnOneLineWithControlCharactersEscaped) {
  const ProcessResult r = RunInstallProcess(Env({{"PELLIX_DOS_VERSION", "6\n22"}}), {"/?"});
  EXPECT_EQ(r.status, 2);
  // The line feed is written as \x0A and the digits 22 that follow it belong to the value, so the
  // message keeps to a single line.
  EXPECT_EQ(r.err, "install: PELLIX_DOS_VERSION=6\\x0A22: must be major.minor, such as 6.22\n");
}

TEST_F(InstallProcess, VersionTooNew) {
  WriteHostFile("a/INSTALL.DAT", "[VER]\nNUM=200\n[TITLE]\nMSG=\"x\"\n");
  const ProcessResult r = RunInstallProcess(Env(), {"/D", "/HELP"});
  EXPECT_EQ(r.status, 0);
  // [VER] fails before [TITLE] is reached, so the default title stands in place of "x". The
  // arguments /D and /HELP do not bring up the usage screen as /? does.
  EXPECT_EQ(r.out, testing::DefaultTitle() +
                       "\nError : " + Sjis("情報ファイルのバージョンが違います。\n"));
}

}  // namespace
}  // namespace pellix::installer

namespace pellix::installer {
namespace {

class InstallRun : public InstallProcess {
 protected:
  // Puts a shell script on a drive to act as a DOS program. The permissions are set after the file
  // is written, as it must exist by then; without the execute bit the host could not start it.
  void Program(const std::string& relative, const std::string& script) {
    WriteHostFile(relative, "#!/bin/sh\n" + script);
    std::filesystem::permissions(Host(relative), std::filesystem::perms::owner_all);
  }
};

TEST_F(InstallRun, ProgramOutputFollowsTheConsoleAndItsExitCodeBranches) {
  Program("c/tools/check.exe", "echo \"check $*\"\nexit 3\n");
  // CHECK is given without an extension and is found as check.exe. The exit code 3 selects PARA=3
  // and so [THREE]; an exit code of 0 would have gone to [OK] and printed no "three".
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\r\nMSG=\"" + Sjis("ドライバのインストール") +
                    "\"\r\n[COMMAND]\r\nFILE=\"[BDRV]\\TOOLS\\CHECK [EDRV]\\X  y\"\r\n"
                    "PARA=0,\"[OK]\"\r\nPARA=3,\"[THREE]\"\r\n[OK]\r\n[THREE]\r\n"
                    "[ENDMSG]\r\nMSG=\"three\"\r\n[END]\r\n");
  const ProcessResult r = RunInstallProcess(Env(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The two blanks between X and y come out as one because the program received two arguments,
  // which "$*" joins with a single blank.
  EXPECT_EQ(r.out, Sjis("ドライバのインストール\n") + "check A:\\X y\nthree\n");
}

TEST_F(InstallRun, AProgramKilledByASignalHasNotRun) {
  // $$ is the script's own process id, so the script kills itself and leaves no exit code.
  Program("c/crash.com", "kill -9 $$\n");
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\n[COMMAND]\nFILE=\"C:\\CRASH\"\nPARA=D,\"[X]\"\n[X]\n[END]\n");
  const ProcessResult r = RunInstallProcess(Env(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nError : " + Sjis("外部コマンドの実行に失敗しました。\n") +
                       "Line no. = 5\nFile Name = C:\\CRASH\nSection Label = X\n");
}

// Choice 1 prints "one". Choice 2 looks for CHECK.EXE in the directories listed in the variable
// TOOLS and prints where it was found. The menu offers no default, so its prompt ends in a bare
// ">".
const char kMenuScript[] =
    "[TITLE]\nMSG=\"Setup\"\n[MENU]\nPARA=\"One\",'1',\"[ONE]\"\nPARA=\"Two\",'2',\"[TWO]\"\n"
    "PROMPT=ON\n[ONE]\n[ENDMSG]\nMSG=\"one\"\n[END]\n[TWO]\n[SEARCH]\n"
    "FIND=\"CHECK.EXE\",\"TOOLS\",NONE\n[ENDMSG]\nMSG=\"two [FDRV][FDIR]\"\n[END]\n";

TEST_F(InstallRun, MenuKeysComeFromStandardInput) {
  WriteHostFile("c/tools/sub/check.exe", "");
  WriteHostFile("a/INSTALL.DAT", kMenuScript);
  const ProcessResult r =
      RunInstallProcess(Env({{"TOOLS", "C:\\NONE;C:\\TOOLS\\SUB"}}), {}, "x2\n");
  EXPECT_EQ(r.status, 0);
  // The x is no choice and leaves no trace. The 2 is echoed with a backspace that puts the cursor
  // back on it, and Enter then confirms it. C:\NONE does not exist and is passed over for the next
  // directory of TOOLS.
  EXPECT_EQ(r.out, "Setup\nOne\nTwo\n [1/2] >2\b\ntwo C:\\TOOLS\\SUB\n");
}

struct TypedUtf8Case {
  const char* name;
  std::string keys;
  bool changed;  // the confirmation was answered Y
};

// GoogleTest calls this to show a parameter in its messages; without it the raw bytes of the
// struct would be printed.
void PrintTo(const TypedUtf8Case& c, std::ostream* os) {
  *os << c.name;
}

// InstallRun already brings in GoogleTest's Test class, so only the parameter interface is added.
// TestWithParam would bring in a second one.
class TypedUtf8 : public InstallRun, public ::testing::WithParamInterface<TypedUtf8Case> {};

// Only bytes of the form 10xxxxxx continue a UTF-8 character: any other byte is the next key,
// and an invalid sequence is one key that no prompt takes.
TEST_P(TypedUtf8, OnlyContinuationBytesContinueACharacter) {
  WriteHostFile("c/CONFIG.SYS", "FILES=30\r\n");
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\n[MODIFY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"\\\"\nEXEMSG=\"Edit?\"\n"
                "SKIP=\"Skipped.\"\nCOMP=\"Edited.\"\nFILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"REM\"\n"
                "[END]\n");
  const ProcessResult r =
      RunInstallProcess(Env({{"PELLIX_DOS_CONSOLE", "utf8"}}), {}, GetParam().keys);
  EXPECT_EQ(r.status, 0);
  // The prompt starts at Y. With the keys E3 81 n Enter, the n does not have the form 10xxxxxx, so
  // it ends the cut character and counts as a key of its own: N is shown over the Y and the file
  // stays as it was. Had the n been swallowed, Enter would have accepted Y and edited the file.
  if (GetParam().changed) {
    EXPECT_EQ(r.out, "Edit?\n [Y/N] >Y\b\n\nEdited.\n");
    EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"), "REM\r\nFILES=30\r\n");
  } else {
    EXPECT_EQ(r.out, "Edit?\n [Y/N] >Y\bN\b\n\nSkipped.\n");
    EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"), "FILES=30\r\n");
  }
}

// The last argument names each test after its case instead of its index. GoogleTest requires these
// names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypedUtf8,
    ::testing::Values(TypedUtf8Case{"CutThreeByteCharacterThenN", "\xe3\x81n\r", false},
                      TypedUtf8Case{"CutTwoByteCharacterThenN", "\xc3n\r", false},
                      TypedUtf8Case{"LoneFFThenN", "\xffn\r", false},
                      TypedUtf8Case{"LoneFFThenEnter", "\xff\r", true},
                      TypedUtf8Case{"StrayContinuationThenEnter", "\x81\r", true},
                      TypedUtf8Case{"WholeCharacterThenN", "\xe3\x81\x82n\r", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallRun, InputThatEndsInAMenuAbortsTheRun) {
  WriteHostFile("a/INSTALL.DAT", kMenuScript);
  // A valid choice without Enter is not yet an answer: the 1 is echoed, but the end of input then
  // aborts the run and [ONE] is never entered.
  const ProcessResult r = RunInstallProcess(Env(), {}, "1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Setup\nOne\nTwo\n [1/2] >1\b\n" + Sjis("インストールを中止しました。\n"));
}

TEST_F(InstallRun, AClosedStandardInputEndsLikeAnEmptyOne) {
  // The information file is opened while standard input is closed: its bytes are no keys.
  // Lines after the end, beyond the reader's first read, would pick choice 2 if read as keys.
  std::string after_end;
  for (int i = 0; i < 200; ++i) {
    after_end += "; 2\n";
  }
  WriteHostFile("a/INSTALL.DAT", kMenuScript + after_end);
  const ProcessResult empty = RunInstallProcess(Env(), {}, "");
  // The shell closes descriptor 0 before it executes install. Opening a file yields the lowest
  // free descriptor, so the information file could otherwise end up as standard input and be read
  // as keys.
  const ProcessResult closed = RunInstallProcess(Env(), {}, "", "exec 0<&-");
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");
  // Makes sure that the reference run really was aborted, since the comparison below would also
  // hold for two runs that went wrong in the same way.
  EXPECT_NE(empty.out.find(Sjis("インストールを中止しました。")), std::string::npos);
  EXPECT_EQ(closed.out, empty.out);
}

}  // namespace
}  // namespace pellix::installer

namespace pellix::installer {
namespace {

// The source tree.
std::filesystem::path SourceDirectory() {
  // Three steps up from tests/installer/process_test.cpp. If the compiler was given a relative
  // path, the result is relative as well and holds only when the tests run from the matching
  // directory.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// Runs the sample information file from examples/floppy, copied to drive A, against a drive C with
// plain start-up files and a HIMEM.SYS in C:\DOS.
class SampleFloppy : public InstallRun {
 protected:
  void SetUp() override {
    InstallRun::SetUp();
    std::filesystem::copy(SourceDirectory() / "examples" / "floppy", Host("a"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    WriteHostFile("c/CONFIG.SYS", "DEVICE=HIMEM.SYS\r\nFILES=30\r\n");
    WriteHostFile("c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    WriteHostFile("c/DOS/HIMEM.SYS", "x");
  }
  ProcessResult Run(const std::string& keys, const std::string& path = "C:\\DOS;A:\\") {
    // An empty path leaves PATH out of the environment altogether, which is not the same as
    // setting it to an empty value.
    return RunInstallProcess(path.empty() ? Env() : Env({{"PATH", path}}), {}, keys);
  }
  const std::string menu_ =
      Sjis(
          "≡≡≡≡  Pellix デュアルモード ATA PC カード  ドライバ インストール  ≡≡≡≡\n\n"
          "インストールする内容を選んでください。\n"
          "  1. カードを確認してからインストール\n"
          "  2. ドライバのみインストール\n"
          "  3. 中止\n") +
      " [1/2/3] >1\b";
};

TEST_F(SampleFloppy, CancelEndsTheRunWithoutReport) {
  const ProcessResult r = Run("3\n");
  // The 3 replaces the offered 1 and Enter confirms it. Unlike input that ends in the menu, this
  // choice prints no message about an aborted installation.
  EXPECT_EQ(r.out, menu_ + "3\b\n");
}

TEST_F(SampleFloppy, InstallsTheDriversAndEditsTheStartUpFiles) {
  // With nothing but Enter typed, the prompts keep what they offer: choice 1, the directory
  // C:\PELLIX, and Y to both questions.
  const ProcessResult r = Run("\r\r\r\r\r");
  EXPECT_EQ(r.out,
            menu_ + "\nCHECK /CARD: Pellix card in socket 0 (sample check, always found)\n" +
                Sjis("\nインストールするディレクトリ名を指定してください。\n"
                     "       >C:\\PELLIX\n\n"
                     "C:\\PELLIX ディレクトリにコピーします。\n"
                     "ディレクトリが存在しない場合は作成します。\n"
                     "よろしいですか?\n"
                     " [Y/N] >Y\b\n\n"
                     "ファイルをコピー中です...\n"
                     "    C:\\PELLIX\\PELLIX16.MPD\n"
                     "    C:\\PELLIX\\PELLIX32.MPD\n"
                     "    C:\\PELLIX\\README.TXT\n"
                     "ファイルのコピーが終了しました。\n\n"
                     "システムを起動するドライブの 'CONFIG.SYS', 'AUTOEXEC.BAT' を変更します。\n"
                     "（元のファイルは 'CONFIG.LOG', 'AUTOEXEC.LOG' に保存されます。）\n"
                     "よろしいですか ?\n"
                     " [Y/N] >Y\b\n\n"
                     "'CONFIG.SYS', 'AUTOEXEC.BAT' を変更しました。\n"
                     "（元のファイルは 'CONFIG.LOG', 'AUTOEXEC.LOG' に保存されています。）\n"
                     "インストールが終了しました。ドライバは C:\\PELLIX にあります。\n"
                     "CONFIG.SYS では C:\\DOS の HIMEM.SYS を使います。\n"));
  EXPECT_EQ(ReadHostFile("c/PELLIX/README.TXT"), ReadHostFile("a/DRIVERS/README.TXT"));
  // The bare HIMEM.SYS gets the path found along PATH, the FILES line is kept, and the REM line is
  // added at the end. CONFIG.LOG holds the text from before the change.
  EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"),
            "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=30\r\nREM Pellix PC Card drivers: C:\\PELLIX\r\n");
  EXPECT_EQ(ReadHostFile("c/CONFIG.LOG"), "DEVICE=HIMEM.SYS\r\nFILES=30\r\n");
  EXPECT_EQ(ReadHostFile("c/AUTOEXEC.BAT"), "@ECHO OFF\r\nSET PELLIX=C:\\PELLIX\r\n");
  EXPECT_EQ(ReadHostFile("c/AUTOEXEC.LOG"), "@ECHO OFF\r\n");
}

// Both ways of installing look for HIMEM.SYS along PATH; where it is not found, the DEVICE line
// of CONFIG.SYS stays as it was (no path made of the unset search result, "C:\\HIMEM.SYS").
TEST_F(SampleFloppy, EitherChoiceWritesTheDeviceLineOnlyForAHimemFound) {
  struct Case {
    const char* keys;
    const char* path;  // empty: no PATH at all
    const char* deviceLine;
    const char* lastMessage;
  };
  const Case cases[] = {
      {"2\r\r\r\r\r", "C:\\DOS;A:\\", "DEVICE=C:\\DOS\\HIMEM.SYS",
       "CONFIG.SYS では C:\\DOS の HIMEM.SYS を使います。\n"},
      {"2\r\r\r\r\r", "", "DEVICE=HIMEM.SYS",
       "HIMEM.SYS が見つからないため、CONFIG.SYS の DEVICE 行は変えていません。\n"},
      {"1\r\r\r\r\r", "A:\\", "DEVICE=HIMEM.SYS",
       "HIMEM.SYS が見つからないため、CONFIG.SYS の DEVICE 行は変えていません。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys, 1) + " with PATH \"" + c.path + "\"");
    // The cases share one drive C, so it is put back to its starting state each time. Otherwise a
    // case would begin with the CONFIG.SYS that the one before had already edited.
    std::filesystem::remove_all(Host("c/PELLIX"));
    std::filesystem::remove(Host("c/CONFIG.LOG"));
    std::filesystem::remove(Host("c/AUTOEXEC.LOG"));
    WriteHostFile("c/CONFIG.SYS", "DEVICE=HIMEM.SYS\r\nFILES=30\r\n");
    WriteHostFile("c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    const ProcessResult r = Run(c.keys, c.path);
    const std::string end = Sjis(c.lastMessage);
    // substr throws when its start lies beyond the string, and the subtraction below would wrap
    // around for an output shorter than the expected ending.
    ASSERT_GE(r.out.size(), end.size());
    // Only the ending is compared, because the text before it depends on the menu choice: choice 1
    // also runs the card check.
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"), std::string(c.deviceLine) +
                                                "\r\nFILES=30\r\nREM Pellix PC Card drivers: "
                                                "C:\\PELLIX\r\n");
    EXPECT_EQ(ReadHostFile("c/AUTOEXEC.BAT"), "@ECHO OFF\r\nSET PELLIX=C:\\PELLIX\r\n");
    EXPECT_EQ(ReadHostFile("c/PELLIX/README.TXT"), ReadHostFile("a/DRIVERS/README.TXT"));
  }
}

}  // namespace
}  // namespace pellix::installer

namespace pellix::installer {
namespace {

// Sets a host file's modification time to a local date and time.
void SetModified(const std::filesystem::path& file, int year, int month, int day, int hour,
                 int minute, int second) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so February 2001 is stored as 101 and 1.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applied on that date; a
  // fixed 0 could shift the time by an hour.
  t.tm_isdst = -1;
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time in whole seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&t), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The word struct is needed because stat is also the name of the function. If the call fails, the
// failure is recorded and a zeroed structure is returned.
struct stat StatOf(const std::filesystem::path& file) {
  struct stat st = {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}

TEST_F(InstallRun, CopiesATreeAndEditsTheStartUpFilesInsideTheDrives) {
  WriteHostFile("a/disk/drv.sys", std::string(30000, 'd'));
  WriteHostFile("a/disk/RO.TXT", "read only\r\n");
  WriteHostFile("a/disk/.hidden", "h");
  WriteHostFile("a/disk/sub/inner.txt", "not copied by the first section");
  std::filesystem::create_symlink("/etc/hostname", Host("a/disk/link.txt"));
  SetModified(Host("a/disk/drv.sys"), 2001, 2, 3, 4, 5, 6);
  SetModified(Host("a/disk/RO.TXT"), 1999, 12, 31, 23, 59, 58);
  // The missing owner write permission stands for the DOS read-only attribute. The checks on
  // S_IWUSR below expect it to be carried over to the copy.
  std::filesystem::permissions(Host("a/disk/RO.TXT"), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read);
  WriteHostFile("c/config.sys", "FILES=30\r\nDEVICE=HIMEM.SYS\r\n");
  // ".." at the root of a drive stays at the root, so \..\..\APP\BIN copies to C:\APP\BIN although
  // the question shows the path as written. In [MODIFY], [SDRV][SDIR] still gives the destination
  // of the last [COPY], C:\APP\BIN\SUB. The search for "himem" ignores case and replaces the whole
  // line.
  WriteHostFile(
      "a/INSTALL.DAT",
      "[TITLE]\n[COPY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"\\..\\..\\APP\\BIN\"\n"
      "EXEMSG=\"Copy to [SDRV][SDIR]?\"\nFILE=\"A:\\DISK\\*.*\"\n"
      "[COPY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"\\APP\\BIN\\SUB\"\nEXEMSG=\"Sub?\"\n"
      "FILE=\"A:\\DISK\\SUB\\*.*\"\n"
      "[MODIFY]\nDRV=LOCK,\"[BDRV]\"\nDIR=LOCK,\"\\..\"\nEXEMSG=\"Edit?\"\n"
      "COMP=\"Edited.\"\nFILE=\"CONFIG.SYS\"\nSEARCH=\"himem\",\"DEVICE=C:\\DOS\\HIMEM.SYS\"\n"
      "WRITE=TAIL,\"DEVICE=[SDRV][SDIR]\\DRV.SYS\"\n[END]\n");
  const ProcessResult r = RunInstallProcess(Env(), {}, "\r\r\r");
  EXPECT_EQ(r.status, 0);
  // The progress lines spell a file as the host does, drv.sys, while the file created is DRV.SYS.
  EXPECT_EQ(r.out,
            "Copy to C:\\..\\..\\APP\\BIN?\n [Y/N] >Y\b\n\n" + Sjis("ファイルをコピー中です...\n") +
                "    C:\\APP\\BIN\\drv.sys\n    C:\\APP\\BIN\\RO.TXT\n" +
                Sjis("ファイルのコピーが終了しました。\n\n") + "Sub?\n [Y/N] >Y\b\n\n" +
                Sjis("ファイルをコピー中です...\n") + "    C:\\APP\\BIN\\SUB\\inner.txt\n" +
                Sjis("ファイルのコピーが終了しました。\n\n") + "Edit?\n [Y/N] >Y\b\n\nEdited.\n");
  // Copies keep bytes, modification times and read-only; hidden files, directories and a link
  // that leads outside the drive are not copied.
  EXPECT_EQ(ReadHostFile("c/APP/BIN/DRV.SYS"), std::string(30000, 'd'));
  EXPECT_EQ(ReadHostFile("c/APP/BIN/RO.TXT"), "read only\r\n");
  EXPECT_EQ(StatOf(Host("c/APP/BIN/DRV.SYS")).st_mtime, StatOf(Host("a/disk/drv.sys")).st_mtime);
  EXPECT_EQ(StatOf(Host("c/APP/BIN/RO.TXT")).st_mtime, StatOf(Host("a/disk/RO.TXT")).st_mtime);
  EXPECT_NE(StatOf(Host("c/APP/BIN/DRV.SYS")).st_mode & S_IWUSR, 0u);
  EXPECT_EQ(StatOf(Host("c/APP/BIN/RO.TXT")).st_mode & S_IWUSR, 0u);
  std::vector<std::string> copied;
  for (const auto& e : std::filesystem::directory_iterator(Host("c/APP/BIN"))) {
    copied.push_back(e.path().filename().string());
  }
  std::sort(copied.begin(), copied.end());
  // SUB comes from the second [COPY] section and not from *.* in the first. Neither .hidden nor
  // link.txt may appear.
  EXPECT_EQ(copied, (std::vector<std::string>{"DRV.SYS", "RO.TXT", "SUB"}));
  EXPECT_EQ(ReadHostFile("c/APP/BIN/SUB/INNER.TXT"), "not copied by the first section");
  // The start-up file in the root of C, its old form beside it; nothing outside the drives.
  // The old file keeps its host name at the backup path; the new one has the name DOS creates.
  EXPECT_FALSE(std::filesystem::exists(Host("c/config.sys")));
  EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"),
            "FILES=30\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\nDEVICE=C:\\APP\\BIN\\SUB\\DRV.SYS\r\n");
  EXPECT_EQ(ReadHostFile("c/CONFIG.LOG"), "FILES=30\r\nDEVICE=HIMEM.SYS\r\n");
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(top_)) {
    top.push_back(e.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  // Had a ".." climbed above the root of C, a new entry would show up here beside the two drives.
  EXPECT_EQ(top, (std::vector<std::string>{"a", "c"}));
  std::vector<std::string> root;
  for (const auto& e : std::filesystem::directory_iterator(Host("c"))) {
    root.push_back(e.path().filename().string());
  }
  std::sort(root.begin(), root.end());
  EXPECT_EQ(root, (std::vector<std::string>{"APP", "CONFIG.LOG", "CONFIG.SYS"}));
}

// The names in a host directory, sorted.
std::vector<std::string> Entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator gives its entries in no fixed order, so they can be compared with a
  // literal list only after sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// With drive and directory locked, the question in EXEMSG is the only prompt, so each such section
// uses up one Enter. The texts are inserted as they are and must not contain quotes.
std::string CopySection(const std::string& directory, const std::string& question,
                        const std::string& file) {
  return "[COPY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"" + directory + "\"\nEXEMSG=\"" + question +
         "\"\nFILE=\"" + file + "\"\n";
}

// Stops after the list of files, so a test can append kCopyFinished for a copy that succeeded or
// the error message for one that did not.
std::string CopyOutput(const std::string& question, const std::vector<std::string>& files) {
  std::string out = question + "\n [Y/N] >Y\b\n\n" + Sjis("ファイルをコピー中です...\n");
  for (const std::string& f : files) {
    out += "    " + f + "\n";
  }
  return out;
}

const std::string kCopyFinished = Sjis("ファイルのコピーが終了しました。\n\n");

TEST_F(InstallRun, APartialCopyIsAFreshFileThatNoEntryOfTheDestinationBecomes) {
  WriteHostFile("a/DISK/DRV.SYS", "driver");
  WriteHostFile("a/DISK/INSTALL.$$$", "a source of that name");
  WriteHostFile("c/CONFIG.SYS", "DEVICE=HIMEM.SYS\r\n");
  // A link planted at the name a partial copy might take, and a user's file of such a name.
  std::filesystem::create_directories(Host("c/APP"));
  // The link's target is relative to c/APP and so leads to c/CONFIG.SYS. A partial copy written
  // through it would overwrite the start-up file.
  std::filesystem::create_symlink("../CONFIG.SYS", Host("c/APP/INSTALL.$$$"));
  WriteHostFile("c/KEEP/INSTALL.$$$", "mine");
  WriteHostFile("a/INSTALL.DAT", "[TITLE]\n" + CopySection("\\APP", "App?", "A:\\DISK\\DRV.SYS") +
                                     CopySection("\\KEEP", "Keep?", "A:\\DISK\\DRV.SYS") +
                                     CopySection("\\NEW", "New?", "A:\\DISK\\INSTALL.$$$") +
                                     "[END]\n");
  const ProcessResult r = RunInstallProcess(Env(), {}, "\r\r\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, CopyOutput("App?", {"C:\\APP\\DRV.SYS"}) + kCopyFinished +
                       CopyOutput("Keep?", {"C:\\KEEP\\DRV.SYS"}) + kCopyFinished +
                       CopyOutput("New?", {"C:\\NEW\\INSTALL.$$$"}) + kCopyFinished);
  EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"), "DEVICE=HIMEM.SYS\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Host("c/APP/INSTALL.$$$")));
  // Had the link been used for the partial copy and then renamed, DRV.SYS would now be a link to
  // CONFIG.SYS.
  EXPECT_FALSE(std::filesystem::is_symlink(Host("c/APP/DRV.SYS")));
  EXPECT_EQ(ReadHostFile("c/APP/DRV.SYS"), "driver");
  // The complete list also shows that no partial file is left behind.
  EXPECT_EQ(Entries(Host("c/APP")), (std::vector<std::string>{"DRV.SYS", "INSTALL.$$$"}));
  EXPECT_EQ(ReadHostFile("c/KEEP/INSTALL.$$$"), "mine");
  EXPECT_EQ(Entries(Host("c/KEEP")), (std::vector<std::string>{"DRV.SYS", "INSTALL.$$$"}));
  EXPECT_EQ(ReadHostFile("c/NEW/INSTALL.$$$"), "a source of that name");
  EXPECT_EQ(Entries(Host("c/NEW")), (std::vector<std::string>{"INSTALL.$$$"}));
}

TEST_F(InstallRun, AFileSizeLimitIsAWriteErrorThatLeavesNoPartOfAFile) {
  // 10 + 12000 + 2 = 12012 bytes, so the edited file exceeds the limit even before the new line is
  // counted.
  const std::string config = "FILES=30\r\n" + std::string(12000, 'x') + "\r\n";
  WriteHostFile("c/CONFIG.SYS", config);
  WriteHostFile("a/DISK/SMALL.SYS", "small");
  WriteHostFile("a/DISK/TOOBIG.SYS", std::string(20000, 'b'));
  const std::string limit = "ulimit -f 8";  // 8 KiB
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\n[MODIFY]\nDRV=LOCK,\"C\"\nDIR=LOCK,\"\\\"\nEXEMSG=\"Edit?\"\n"
                "FILE=\"CONFIG.SYS\"\nWRITE=HEAD,\"REM new\"\n[END]\n");
  ProcessResult r = RunInstallProcess(Env(), {}, "\r", limit);
  // A write beyond the limit raises SIGXFSZ, whose default action would end the program and give
  // -1 here. Status 0 together with the message shows that it was handled as an ordinary write
  // error.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Edit?\n [Y/N] >Y\b\n\nError : " +
                       Sjis("ファイルのアクセス中にエラーが発生しました。\n") +
                       "File Name = C:\\CONFIG.SYS\n");
  // Compared inside EXPECT_TRUE, so a failure does not print 12000 characters.
  EXPECT_TRUE(ReadHostFile("c/CONFIG.SYS") == config);
  EXPECT_EQ(Entries(Host("c")), (std::vector<std::string>{"CONFIG.SYS"}));

  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\n" + CopySection("\\APP", "Copy?", "A:\\DISK\\*.SYS") + "[END]\n");
  r = RunInstallProcess(Env(), {}, "\r", limit);
  EXPECT_EQ(r.status, 0);
  // A name is printed before its file is copied, so TOOBIG.SYS is listed although its copy fails.
  // SMALL.SYS, finished earlier, stays in place.
  EXPECT_EQ(r.out, CopyOutput("Copy?", {"C:\\APP\\SMALL.SYS", "C:\\APP\\TOOBIG.SYS"}) +
                       "\nError : " + Sjis("ファイルのコピー中にエラーが発生しました。\n"));
  EXPECT_EQ(Entries(Host("c/APP")), (std::vector<std::string>{"SMALL.SYS"}));
}

TEST_F(InstallRun, AnEndingSignalRemovesThePartialCopy) {
  // The copy is stopped as soon as its partial file appears, then ended with SIGTERM. Should a
  // copy be complete before it is stopped, the run is made again.
  WriteHostFile("a/DISK/BIG.SYS", std::string(size_t{64} << 20, 'b'));
  WriteHostFile("a/INSTALL.DAT",
                "[TITLE]\n" + CopySection("\\APP", "Copy?", "A:\\DISK\\BIG.SYS") + "[END]\n");
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    std::filesystem::remove_all(Host("c/APP"));
    // The directory has to exist before the program starts, as the watch is placed on it and must
    // be active when the partial file is created.
    std::filesystem::create_directories(Host("c/APP"));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, Host("c/APP").c_str(), IN_CREATE), 0);
    const StartedInstall child = StartInstallProcess(Env(), {});
    // This Enter answers the question. The input stays open, so the run cannot end early for lack
    // of input.
    ASSERT_EQ(::write(child.in, "\r", 1), 1);
    alignas(struct inotify_event) char events[4096];
    // Blocks until something is created in the directory. What the event says does not matter;
    // only its arrival is used.
    const ssize_t n = ::read(watch, events, sizeof events);  // the partial file is created
    ::kill(child.pid, SIGSTOP);
    // WUNTRACED makes waitpid return for a stopped child too, so the directory is listed only when
    // the copy no longer moves.
    int status = 0;
    ::waitpid(child.pid, &status, WUNTRACED);
    ::close(watch);
    ASSERT_GT(n, 0);
    const std::vector<std::string> during = Entries(Host("c/APP"));
    // A single entry under another name than BIG.SYS is the partial file; BIG.SYS itself means the
    // copy was already complete. The SIGTERM sent next stays pending while the child is stopped
    // and is already waiting when SIGCONT wakes it.
    caught = WIFSTOPPED(status) && during.size() == 1 && during[0] != "BIG.SYS";
    ::kill(child.pid, SIGTERM);
    ::kill(child.pid, SIGCONT);
    ::close(child.in);
    Drain(child.out);
    Drain(child.err);
    ::waitpid(child.pid, &status, 0);
    if (caught) {
      // The program removes its file and still ends by the signal, not with an exit code of its
      // own.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      EXPECT_EQ(Entries(Host("c/APP")), std::vector<std::string>{});
    }
  }
  // Without this check, five attempts that all came too late would pass without having tested
  // anything.
  EXPECT_TRUE(caught) << "every copy was complete before it could be stopped";
}

}  // namespace
}  // namespace pellix::installer
