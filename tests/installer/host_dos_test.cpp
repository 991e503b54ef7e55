// The host DOS machine: its settings, path resolution inside the mapped directories, names,
// attributes, dates, directory search, programs and the console edge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "installer/dos/host_console.h"
#include "installer/dos/host_dos.h"
#include "tests/installer/host_fixture.h"
#include "tests/installer/support.h"

namespace pellix::installer {
namespace {

using testing::HostTree;

using Settings = std::map<std::string, std::string>;

// Feeds the settings map to LoadHostDosConfig through a lookup function, so the process's own
// environment plays no part. A name that is not in the map gives nullptr, which is how an unset
// variable looks to the loader. The returned pointers lead into the map's strings, so the map must
// outlive the call.
bool Load(const Settings& env, HostDosConfig& config, std::string& error, bool terminal = false) {
  return LoadHostDosConfig(
      [&env](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      terminal, config, error);
}

class HostSettingsTest : public HostTree {};

TEST_F(HostSettingsTest, Defaults) {
  // The current directory belongs to the whole process. It is put back before the first ASSERT,
  // because a failed ASSERT leaves the test at once and TearDown then removes the tree the process
  // would still be standing in.
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(Host("c"));
  HostDosConfig config;
  std::string error;
  // With no settings at all, drive C is the host's current directory, which is why the test moves
  // into the tree's "c" first.
  const bool loaded = Load({}, config, error, true);
  std::filesystem::current_path(saved);
  ASSERT_TRUE(loaded) << error;
  // Drives are numbered from A = 0, so C is 2. The loader stores the canonical path, and the
  // expected side must be made canonical too in case the scratch path goes through a link.
  EXPECT_EQ(config.roots[2], std::filesystem::canonical(Host("c")).string());
  EXPECT_EQ(config.boot_drive, 2);
  EXPECT_EQ(config.current_directory, "C:\\");
  EXPECT_EQ(config.program_path, "C:\\INSTALL.EXE");
  EXPECT_EQ(config.version.major, 6);
  EXPECT_EQ(config.version.minor, 22);
  // Five drives are A to E, although only C is mapped.
  EXPECT_EQ(config.logical_drives, 5);
  EXPECT_TRUE(config.console_utf8);
}

TEST_F(HostSettingsTest, BootIsTheFirstMappedDriveWithoutC) {
  std::filesystem::create_directories(Host("a"));
  std::filesystem::create_directories(Host("z"));
  HostDosConfig config;
  std::string error;
  // The drive setting is a list of letter=directory pairs separated by semicolons, with letters in
  // either case.
  ASSERT_TRUE(Load({{"PELLIX_DOS_DRIVES", "a=" + Host("a").string() + ";Z=" + Host("z").string()},
                    {"PELLIX_DOS_VERSION", "3.30"},
                    {"PELLIX_DOS_CONSOLE", "sjis"}},
                   config, error, true))
      << error;
  // Without a C, the lowest mapped letter becomes the boot drive: A, number 0. The default program
  // path follows it.
  EXPECT_EQ(config.boot_drive, 0);
  EXPECT_EQ(config.program_path, "A:\\INSTALL.EXE");
  // The default of five drives would not reach Z, so the count grows to cover the highest mapped
  // letter: Z is number 25, which makes 26.
  EXPECT_EQ(config.logical_drives, 26);
  EXPECT_EQ(config.version.major, 3);
  EXPECT_EQ(config.version.minor, 30);
  // The explicit "sjis" decides, even though the terminal argument is true as in the Defaults
  // test.
  EXPECT_FALSE(config.console_utf8);
}

// One setting with a value that must be refused. A "@C" in the value stands for the tree's "c"
// directory, whose path is not known until SetUp has run, long after the parameter table was
// built.
struct BadSetting {
  const char* name;
  std::string value;
};

class BadSettingTest : public HostTree, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingTest, IsReportedInOneLineNamingIt) {
  // A valid drive C comes first, so that in the rows for other settings the tested value is the
  // only thing to complain about. A row for PELLIX_DOS_DRIVES overwrites it.
  Settings env{{"PELLIX_DOS_DRIVES", "C=" + Host("c").string()}};
  std::string value = GetParam().value;
  if (const size_t at = value.find("@C"); at != std::string::npos) {
    value.replace(at, 2, Host("c").string());
  }
  env[GetParam().name] = value;
  HostDosConfig config;
  std::string error;
  EXPECT_FALSE(Load(env, config, error));
  // Some rows carry a line feed inside the value, such as "6\n22"; the report must not pass it on
  // raw, or one error would show as two lines.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the setting's name.
  EXPECT_EQ(error.rfind(GetParam().name, 0), 0u) << error;
}

// The rows sit just outside what is accepted: a drive count of 0 or 27 around the range 1 to 26, a
// version without a minor part or with three minor digits, a boot drive that is not mapped, a
// relative directory or program path, and a program path with a space.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettingTest,
    ::testing::Values(
        BadSetting{"PELLIX_DOS_DRIVES", "C"}, BadSetting{"PELLIX_DOS_DRIVES", "1=/"},
        BadSetting{"PELLIX_DOS_DRIVES", "C=/no/such/dir"},
        BadSetting{"PELLIX_DOS_DRIVES", "C=@C;c=@C"}, BadSetting{"PELLIX_DOS_DRIVES", ";"},
        BadSetting{"PELLIX_DOS_DRIVES", "C="}, BadSetting{"PELLIX_DOS_BOOT", "D"},
        BadSetting{"PELLIX_DOS_BOOT", "CC"}, BadSetting{"PELLIX_DOS_CWD", "TOOLS"},
        BadSetting{"PELLIX_DOS_CWD", "D:\\"}, BadSetting{"PELLIX_DOS_PROGRAM", "INSTALL.EXE"},
        BadSetting{"PELLIX_DOS_PROGRAM", "C:\\MY PROG.EXE"}, BadSetting{"PELLIX_DOS_VERSION", "6"},
        BadSetting{"PELLIX_DOS_VERSION", "x.y"}, BadSetting{"PELLIX_DOS_VERSION", "6.222"},
        BadSetting{"PELLIX_DOS_VERSION", "6\n22"}, BadSetting{"PELLIX_DOS_DRIVES", "C=/no\nsuch"},
        BadSetting{"PELLIX_DOS_CONSOLE", "utf8\r"}, BadSetting{"PELLIX_DOS_LASTDRIVE", "0"},
        BadSetting{"PELLIX_DOS_LASTDRIVE", "27"}, BadSetting{"PELLIX_DOS_CONSOLE", "latin1"}));

TEST_F(HostSettingsTest, CurrentDirectoryMustExist) {
  HostDosConfig config;
  std::string error;
  // Loading succeeds, because the loader does not look for the directory on the host; Create does,
  // and reports the failure as setting, value and reason.
  ASSERT_TRUE(
      Load({{"PELLIX_DOS_DRIVES", "C=" + Host("c").string()}, {"PELLIX_DOS_CWD", "C:\\MISSING"}},
           config, error));
  EXPECT_EQ(HostDos::Create(config, error), nullptr);
  EXPECT_EQ(error, "PELLIX_DOS_CWD=C:\\MISSING: no such directory");
}

class HostPathTest : public HostTree {};

// Looks up the same file in several spellings. The host path comes back with the host's own
// letters, while DOS paths are reported in upper case.
TEST_F(HostPathTest, NamesMatchWithoutRegardToCase) {
  WriteHostFile("c/Tools/ReadMe.txt", "hello");
  auto dos = Machine({{"PELLIX_DOS_CWD", "C:\\tools"}});
  std::string host;
  bool exists = false;
  ASSERT_EQ(dos->ToHost("C:\\TOOLS\\README.TXT", false, host, exists), DosError::kNone);
  EXPECT_EQ(host, std::filesystem::canonical(Host("c/Tools/ReadMe.txt")).string());
  // A bare name is taken from the current directory, which the setting made C:\TOOLS.
  ASSERT_EQ(dos->ToHost("readme.TXT", false, host, exists), DosError::kNone);
  EXPECT_EQ(dos->ToHost("C:/tools/readme.txt", false, host, exists), DosError::kNone);
  std::string cwd;
  ASSERT_EQ(dos->GetCurrentDirectory(2, cwd), DosError::kNone);
  EXPECT_EQ(cwd, "C:\\TOOLS");
  // The error tells which part is missing: the last name gives file not found, a directory on the
  // way gives path not found, and an unmapped letter gives invalid drive.
  EXPECT_EQ(dos->ToHost("C:\\TOOLS\\MISSING.TXT", false, host, exists), DosError::kFileNotFound);
  EXPECT_EQ(dos->ToHost("C:\\NODIR\\X", false, host, exists), DosError::kPathNotFound);
  EXPECT_EQ(dos->ToHost("D:\\X", false, host, exists), DosError::kInvalidDrive);
}

TEST_F(HostPathTest, DotDotNeverLeavesTheDrive) {
  // This file lies beside "c", one level above the root of the drive, where a ".." that climbed
  // too far would find it.
  WriteHostFile("secret.txt", "outside");
  WriteHostFile("c/A/in.txt", "inside");
  auto dos = Machine({{"PELLIX_DOS_CWD", "C:\\A"}});
  std::string host;
  bool exists = false;
  // Three steps up from C:\A: the first reaches the root and the other two stay there.
  ASSERT_EQ(dos->ToHost("..\\..\\..\\", false, host, exists), DosError::kNone);
  EXPECT_EQ(host, std::filesystem::canonical(Host("c")).string());
  // The ".." at the root has no effect, so this asks for C:\secret.txt, which does not exist. The
  // error is the one for a missing file, not a refusal.
  EXPECT_EQ(dos->ToHost("C:\\..\\secret.txt", false, host, exists), DosError::kFileNotFound);
  EXPECT_EQ(dos->ToHost("..\\..\\A\\.\\IN.TXT", false, host, exists), DosError::kNone);
  FileHandle h = 0;
  EXPECT_EQ(dos->Open("C:\\..\\..\\SECRET.TXT", OpenMode::kRead, h), DosError::kFileNotFound);
}

// One link leads to a directory beside "c" and the other to a directory inside it. What counts is
// where the link ends, not that it is a link.
TEST_F(HostPathTest, LinksLeadingOutsideAreRefused) {
  WriteHostFile("outside/x.txt", "outside");
  WriteHostFile("c/real/y.txt", "inside");
  std::filesystem::create_directory_symlink(Host("outside"), Host("c/out"));
  std::filesystem::create_directory_symlink(Host("c/real"), Host("c/alias"));
  auto dos = Machine();
  FileHandle h = 0;
  EXPECT_EQ(dos->Open("C:\\OUT\\X.TXT", OpenMode::kRead, h), DosError::kAccessDenied);
  // A name that does not exist yet is refused as well; otherwise a write could create a file
  // outside the drive.
  EXPECT_EQ(dos->Open("C:\\OUT\\NEW.TXT", OpenMode::kWrite, h), DosError::kAccessDenied);
  ASSERT_EQ(dos->Open("C:\\ALIAS\\Y.TXT", OpenMode::kRead, h), DosError::kNone);
  dos->Close(h);
  FindState found;
  // The outward link is left out of listings too, even when directories are asked for. The search
  // itself succeeds because "real" is there to be found.
  EXPECT_EQ(dos->FindFirst("C:\\*", kAttributeDirectory, found), DosError::kNone);
  for (const FindEntry& e : found.matches) {
    EXPECT_NE(e.name, "out");
  }
}

TEST_F(HostPathTest, CreatedNamesAreUpperCase) {
  std::filesystem::create_directories(Host("c/Tools"));
  WriteHostFile("c/Tools/lower.txt", "old");
  auto dos = Machine();
  FileHandle h = 0;
  // The existing directory is found without regard to case and keeps its host name "Tools"; the
  // new file's name is stored in upper case.
  ASSERT_EQ(dos->Open("c:\\tools\\new.txt", OpenMode::kWrite, h), DosError::kNone);
  size_t written = 0;
  ASSERT_EQ(dos->Write(h, "abc", 3, written), DosError::kNone);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(dos->Close(h), DosError::kNone);
  EXPECT_EQ(ReadHostFile("c/Tools/NEW.TXT"), "abc");
  ASSERT_EQ(dos->MakeDirectory("C:\\tools\\sub"), DosError::kNone);
  EXPECT_TRUE(std::filesystem::is_directory(Host("c/Tools/SUB")));
  // Making a directory that exists is access denied, while a missing parent is path not found.
  EXPECT_EQ(dos->MakeDirectory("C:\\TOOLS\\SUB"), DosError::kAccessDenied);
  EXPECT_EQ(dos->MakeDirectory("C:\\NONE\\SUB"), DosError::kPathNotFound);
  ASSERT_EQ(dos->Rename("C:\\TOOLS\\NEW.TXT", "C:\\TOOLS\\renamed.log"), DosError::kNone);
  EXPECT_EQ(ReadHostFile("c/Tools/RENAMED.LOG"), "abc");
  // Writing an existing file keeps its host name.
  ASSERT_EQ(dos->Open("C:\\TOOLS\\LOWER.TXT", OpenMode::kWrite, h), DosError::kNone);
  dos->Close(h);
  // Opening for writing empties the file, even though nothing is written before the close.
  EXPECT_EQ(ReadHostFile("c/Tools/lower.txt"), "");
}

// Checks the mapping in both directions: a missing write permission reads as read-only, a leading
// dot reads as hidden, and SetAttributes changes the host file's permission bits.
TEST_F(HostPathTest, AttributesComeFromTheHostFile) {
  WriteHostFile("c/ro.txt", "r");
  WriteHostFile("c/.hidden", "h");
  WriteHostFile("c/rw.txt", "w");
  std::filesystem::create_directories(Host("c/dir"));
  ::chmod(Host("c/ro.txt").c_str(), 0444);
  auto dos = Machine();
  uint16_t a = 0;
  ASSERT_EQ(dos->GetAttributes("C:\\RO.TXT", a), DosError::kNone);
  // Compares these two bits alone, so that other attributes the file may carry do not matter.
  EXPECT_EQ(a & (kAttributeReadOnly | kAttributeHidden), kAttributeReadOnly);
  ASSERT_EQ(dos->GetAttributes("C:\\.HIDDEN", a), DosError::kNone);
  EXPECT_EQ(a & (kAttributeReadOnly | kAttributeHidden), kAttributeHidden);
  ASSERT_EQ(dos->GetAttributes("C:\\DIR", a), DosError::kNone);
  EXPECT_NE(a & kAttributeDirectory, 0);
  // Read-only holds whoever runs the program, root included.
  FileHandle h = 0;
  EXPECT_EQ(dos->Open("C:\\RO.TXT", OpenMode::kWrite, h), DosError::kAccessDenied);
  EXPECT_EQ(dos->Delete("C:\\RO.TXT"), DosError::kAccessDenied);
  ASSERT_EQ(dos->SetAttributes("C:\\RW.TXT", kAttributeReadOnly), DosError::kNone);
  struct stat st;
  ASSERT_EQ(::stat(Host("c/rw.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  // Clearing the attribute gives the owner's write permission back, and without that the Delete
  // below would be refused as it was for RO.TXT.
  ASSERT_EQ(dos->SetAttributes("C:\\RW.TXT", 0), DosError::kNone);
  ASSERT_EQ(::stat(Host("c/rw.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(dos->Delete("C:\\RW.TXT"), DosError::kNone);
  EXPECT_FALSE(std::filesystem::exists(Host("c/rw.txt")));
}

// Uses 31 December 1999, 23:58:30. The seconds are even because DOS stores them in steps of two;
// an odd value would not survive the trip through DosFileTime and back.
TEST_F(HostPathTest, DatesAndTimesAreTheModificationTime) {
  WriteHostFile("c/old.txt", "x");
  struct tm t = {};
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 58;
  t.tm_sec = 30;
  // A negative value lets mktime work out whether daylight saving time applies.
  t.tm_isdst = -1;
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
  // modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&t), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Host("c/old.txt").c_str(), times, 0), 0);
  WriteHostFile("c/new.txt", "y");
  auto dos = Machine();
  FileHandle h = 0;
  ASSERT_EQ(dos->Open("C:\\OLD.TXT", OpenMode::kRead, h), DosError::kNone);
  DosFileTime ft;
  ASSERT_EQ(dos->GetFileTime(h, ft), DosError::kNone);
  // The year counts from 1980, so 1999 is 19, above four bits of month and five of day.
  EXPECT_EQ(ft.date, (19 << 9) | (12 << 5) | 31);
  // Five bits of hour, six of minute and five of halved seconds, so 30 is stored as 15.
  EXPECT_EQ(ft.time, (23 << 11) | (58 << 5) | 15);
  dos->Close(h);
  ASSERT_EQ(dos->Open("C:\\NEW.TXT", OpenMode::kRead, h), DosError::kNone);
  // The time is set through a handle opened for reading, and it must still hold after the close.
  ASSERT_EQ(dos->SetFileTime(h, ft), DosError::kNone);
  dos->Close(h);
  struct stat st;
  ASSERT_EQ(::stat(Host("c/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&t));
}

TEST_F(HostPathTest, FindFirstMatchesNormalFilesInNameOrder) {
  WriteHostFile("c/drv/b.sys", "");
  WriteHostFile("c/drv/A.SYS", "");
  WriteHostFile("c/drv/.h.sys", "");
  WriteHostFile("c/drv/readme.txt", "");
  std::filesystem::create_directories(Host("c/drv/dir.sys"));
  auto dos = Machine();
  FindState state;
  // Attribute 0 asks for normal files, which leaves out the hidden ".h.sys" and the directory
  // "dir.sys".
  ASSERT_EQ(dos->FindFirst("C:\\DRV\\*.SYS", 0, state), DosError::kNone);
  std::vector<std::string> names;
  FindEntry entry;
  // FindFirst only fills the state; FindNext hands out the matches from the first one on, so no
  // separate step is needed for the first.
  while (dos->FindNext(state, entry) == DosError::kNone) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.SYS", "b.sys"}));
  EXPECT_EQ(dos->FindFirst("C:\\DRV\\*.EXE", 0, state), DosError::kNoMoreFiles);
}

// Alternates changes with lookups in other spellings. After each change the old name must be gone
// and the new one found, so nothing remembered about a directory may outlive a change to it.
TEST_F(HostPathTest, CaseFreeLookUpsFollowTheInstallersChangesAndWhatAProgramMade) {
  WriteHostFile("c/d/Abc.txt", "a");
  WriteHostFile("c/mk.sh", "#!/bin/sh\necho p > \"$(dirname \"$0\")/d/Prog.txt\"\n");
  ::chmod(Host("c/mk.sh").c_str(), 0755);
  auto dos = Machine();
  uint16_t attributes = 0;
  // Each name in another case than the host's, so that the directory's listing is consulted.
  ASSERT_EQ(dos->GetAttributes("C:\\D\\ABC.TXT", attributes), DosError::kNone);
  // Asked once before the file exists, so that a remembered miss would show up in the same
  // question after the program has run.
  EXPECT_EQ(dos->GetAttributes("C:\\D\\PROG.TXT", attributes), DosError::kFileNotFound);
  ASSERT_EQ(dos->Rename("C:\\d\\abc.TXT", "C:\\D\\moved.txt"), DosError::kNone);
  EXPECT_EQ(dos->GetAttributes("C:\\D\\Abc.Txt", attributes), DosError::kFileNotFound);
  ASSERT_EQ(dos->GetAttributes("C:\\D\\Moved.Txt", attributes), DosError::kNone);
  FileHandle h = 0;
  std::string partial;
  ASSERT_EQ(dos->CreateUnique("C:\\D", partial, h), DosError::kNone);
  EXPECT_EQ(dos->Close(h), DosError::kNone);
  // There is no NEW.TXT to move aside, so nothing ends up under moved.LOG, as the final listing
  // shows.
  ASSERT_EQ(dos->Replace(partial, "c:\\d\\new.txt", "c:\\d\\moved.LOG"), DosError::kNone);
  EXPECT_EQ(dos->GetAttributes(partial, attributes), DosError::kFileNotFound);
  EXPECT_EQ(dos->GetAttributes("C:\\D\\New.Txt", attributes), DosError::kNone);
  ASSERT_EQ(dos->Delete("c:\\d\\new.txt"), DosError::kNone);
  EXPECT_EQ(dos->GetAttributes("C:\\D\\New.Txt", attributes), DosError::kFileNotFound);
  EXPECT_EQ(dos->RunProgram("C:\\MK.SH", {"C:\\MK.SH"}), 0);
  EXPECT_EQ(dos->GetAttributes("C:\\D\\PROG.TXT", attributes), DosError::kNone);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Host("c/d"))) {
    names.push_back(e.path().filename().string());
  }
  // The directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // The renamed file has an upper-case name from the installer, while the program's file keeps the
  // spelling the script gave it.
  EXPECT_EQ(names, (std::vector<std::string>{"MOVED.TXT", "Prog.txt"}));
}

TEST_F(HostPathTest, ProgramsRunWithTheirWordsAndExitCodes) {
  WriteHostFile("c/run.sh", "#!/bin/sh\n[ \"$1\" = \"a b\" ] && exit 3\nexit 4\n");
  WriteHostFile("c/kill.sh", "#!/bin/sh\nkill -9 $$\n");
  WriteHostFile("c/plain.txt", "not a program");
  ::chmod(Host("c/run.sh").c_str(), 0755);
  ::chmod(Host("c/kill.sh").c_str(), 0755);
  auto dos = Machine();
  // The list starts with the program's own name. "a b" must arrive as a single word for the script
  // to leave with 3.
  EXPECT_EQ(dos->RunProgram("C:\\RUN.SH", {"C:\\RUN.SH", "a b"}), 3);
  // Characters that mean something to a shell are passed as plain text; the first argument is not
  // "a b", so the script leaves with 4.
  EXPECT_EQ(dos->RunProgram("C:\\RUN.SH", {"C:\\RUN.SH", "a;b", "$(x)"}), 4);
  // A program ended by a signal has no exit code and counts as not run, like a file without
  // execute permission or a missing one.
  EXPECT_EQ(dos->RunProgram("C:\\KILL.SH", {"C:\\KILL.SH"}), kProgramNotRun);
  EXPECT_EQ(dos->RunProgram("C:\\PLAIN.TXT", {"C:\\PLAIN.TXT"}), kProgramNotRun);
  EXPECT_EQ(dos->RunProgram("C:\\NONE.EXE", {"C:\\NONE.EXE"}), kProgramNotRun);
}

TEST_F(HostPathTest, BatchFilesRunThroughTheInterpreterOfComspec) {
  // The interpreter writes its words to a file, one a line.
  WriteHostFile(
      "c/dos/command.com",
      "#!/bin/sh\nfor w in \"$@\"; do echo \"$w\"; done > \"$(dirname \"$0\")/words\"\nexit 7\n");
  ::chmod(Host("c/dos/command.com").c_str(), 0755);
  WriteHostFile("c/go.bat", "@echo off\r\n");
  ::setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
  auto dos = Machine();
  // The name has no extension and is found as GO.BAT. The interpreter receives "/c", the completed
  // path and then the caller's words, and its exit code becomes the result.
  EXPECT_EQ(dos->RunProgram("C:\\GO", {"C:\\GO", "a b"}), 7);
  ::unsetenv("COMSPEC");
  EXPECT_EQ(ReadHostFile("c/dos/words"), "/c\nC:\\GO.BAT\na b\n");
}

// Standard input replaced by a pipe holding `input` for the life of the object.
class PipedStdin {
 public:
  // Writes the whole input before anything reads it, so it must fit in the pipe's buffer or the
  // write would block. The write end is closed at once, because a reader sees the end of input
  // only when no writer is left.
  explicit PipedStdin(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  // Puts the real standard input back for the tests that follow. Until then the saved descriptor
  // keeps it open.
  ~PipedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

// Collects one byte per key until ReadKey gives no key. A double-byte character therefore adds two
// bytes.
std::string ReadAllKeys(HostConsole& console) {
  std::string keys;
  while (auto k = console.ReadKey()) {
    keys += static_cast<char>(*k);
  }
  return keys;
}

TEST(HostConsoleKeys, LineEndsOfRedirectedInputAreEnterAndTheEndIsNoKey) {
  // Holds all three kinds of line end: LF after y, CR LF after n, and a lone CR after x. Each must
  // become exactly one Enter.
  PipedStdin in("y\nn\r\nx\rz");
  HostConsole console(false);
  EXPECT_EQ(ReadAllKeys(console), "y\rn\rx\rz");
  // Asking again after the end still gives no key.
  EXPECT_FALSE(console.ReadKey().has_value());
}

TEST(HostConsoleKeys, Utf8KeysReachTheProgramAsCp932) {
  // The literal is cut into pieces because a hex escape takes in every hex digit that follows:
  // "\xA2a" would be read as one escape.
  PipedStdin in(
      "\xE3\x82\xA2"
      "a\xF0\x9F\x98\x80"
      "b");  // "ア", a, an emoji (no CP932 form), b
  HostConsole console(true);
  // One character of three UTF-8 bytes becomes the two keys 0x83 and 0x41, and the emoji is
  // dropped without a substitute.
  EXPECT_EQ(ReadAllKeys(console),
            "\x83\x41"
            "ab");
}

TEST(HostConsoleOutput, Cp932BecomesUtf8AcrossWrites) {
  std::string pending;
  // The write ends in the middle of a character. Its first byte, 0x83, waits in pending, and the
  // 0x5C that opens the next write completes it.
  std::string out = Cp932ToUtf8("A\x83", pending);
  out += Cp932ToUtf8("\x5C\x81\xDF\xA7", pending);
  EXPECT_EQ(out, "A" + testing::Utf8("\x83\x5C\x81\xDF\xA7"));
  EXPECT_EQ(out, "Aソ≡ｧ");
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace pellix::installer
