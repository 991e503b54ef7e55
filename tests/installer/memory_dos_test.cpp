// The in-memory DOS machine that the other tests stand on: paths, text mode, and its faults.
#include <gtest/gtest.h>

#include "installer/dos/dos_path.h"
#include "installer/dos/memory_dos.h"
#include "installer/dos/text_file.h"

namespace pellix::installer {
namespace {

// Reads a file to its end or first error, four bytes at a time. Bytes of a failing read are not
// added, so a fault in the middle of a block shows its earlier bytes only if the machine first
// returns them as a short read and fails on the next call.
std::string ReadAll(MemoryDos& dos, const std::string& path, DosError& error) {
  FileHandle h = 0;
  error = dos.Open(path, OpenMode::kRead, h);
  std::string bytes;
  while (error == DosError::kNone) {
    char buffer[4];
    size_t got = 0;
    error = dos.Read(h, buffer, sizeof buffer, got);
    if (error != DosError::kNone || got == 0) {
      break;
    }
    bytes.append(buffer, got);
  }
  dos.Close(h);
  return bytes;
}

TEST(DosPath, ResolvesDrivesRelativePathsAndDots) {
  // Only drives A (0) and C (2) exist here, and C is the current one.
  DriveDirectories dirs([](int d) { return d == 0 || d == 2; });
  dirs.set_current_names(2, {"TOOLS", "BIN"});
  DosPath p;
  // Starts from C:\TOOLS\BIN, so ".." leaves C:\TOOLS.
  ASSERT_EQ(dirs.Resolve("..\\X.SYS", p), DosError::kNone);
  EXPECT_EQ(FormatDosPath(p), "C:\\TOOLS\\X.SYS");
  // No directory was set for A, so a path relative to it starts at its root. Forward slashes
  // separate names as backslashes do.
  ASSERT_EQ(dirs.Resolve("A:DATA/./F", p), DosError::kNone);
  EXPECT_EQ(FormatDosPath(p), "A:\\DATA\\F");
  ASSERT_EQ(dirs.Resolve("C:\\..\\..\\..", p), DosError::kNone);
  EXPECT_EQ(FormatDosPath(p), "C:\\");
  EXPECT_EQ(dirs.Resolve("B:\\X", p), DosError::kInvalidDrive);
  // An empty path, a wildcard and a name of three dots are all refused as path not found.
  EXPECT_EQ(dirs.Resolve("", p), DosError::kPathNotFound);
  EXPECT_EQ(dirs.Resolve("C:\\A*B", p), DosError::kPathNotFound);
  EXPECT_EQ(dirs.Resolve("C:\\...", p), DosError::kPathNotFound);
  // The last argument lets wildcards through, as a search pattern needs.
  ASSERT_EQ(dirs.Resolve("C:\\A*B", p, true), DosError::kNone);
  // "ソ" (0x83 0x5C) holds a "\" as its second byte and is one name.
  ASSERT_EQ(dirs.Resolve("C:\\\x83\x5C\\F", p), DosError::kNone);
  EXPECT_EQ(p.names, (std::vector<std::string>{"\x83\x5C", "F"}));
}

TEST(DosPath, WildcardsMatchNameAndExtensionApart) {
  EXPECT_TRUE(DosWildcardMatch("*.SYS", "driver.sys"));
  EXPECT_FALSE(DosWildcardMatch("*.SYS", "DRIVER.SYX"));
  // A name without a dot has an empty extension, which "*" after the dot accepts. In the other
  // direction, a pattern without a dot asks for an empty extension, so "*" does not match
  // README.TXT.
  EXPECT_TRUE(DosWildcardMatch("*.*", "README"));
  EXPECT_TRUE(DosWildcardMatch("*", "README"));
  EXPECT_FALSE(DosWildcardMatch("*", "README.TXT"));
  EXPECT_TRUE(DosWildcardMatch("DRV?.SYS", "DRV1.SYS"));
  // A "?" at the end of the name part also matches nothing, but never two characters.
  EXPECT_TRUE(DosWildcardMatch("DRV?.SYS", "DRV.SYS"));
  EXPECT_FALSE(DosWildcardMatch("DRV?.SYS", "DRV12.SYS"));
}

TEST(MemoryDos, NamesAreCaseFreeAndCreatedUpperCase) {
  MemoryDos dos;
  // The directory was not added before: AddFile makes it on the way. Open does not, and reports
  // path not found below.
  ASSERT_TRUE(dos.AddFile("C:\\Dir\\File.txt", "x"));
  EXPECT_EQ(dos.FileBytes("c:\\DIR\\FILE.TXT"), "x");
  FileHandle h = 0;
  ASSERT_EQ(dos.Open("C:\\dir\\new.txt", OpenMode::kWrite, h), DosError::kNone);
  dos.Close(h);
  FindState state;
  ASSERT_EQ(dos.FindFirst("C:\\DIR\\N*.*", 0, state), DosError::kNone);
  ASSERT_EQ(state.matches.size(), 1u);
  EXPECT_EQ(state.matches[0].name, "NEW.TXT");
  EXPECT_EQ(dos.Open("C:\\NONE\\X", OpenMode::kWrite, h), DosError::kPathNotFound);
  // The refused open must not leave a handle behind.
  EXPECT_EQ(dos.open_files(), 0);
}

TEST(MemoryDos, ReadErrorAtAGivenByte) {
  MemoryDos dos;
  dos.AddFile("C:\\F.BIN", "0123456789");
  // The position counts from 0, so bytes 0 to 5 can be read. With the four-byte blocks of ReadAll
  // that is "0123", then a short "45", then the fault.
  dos.FailReadAt("C:\\F.BIN", 6);
  DosError error = DosError::kNone;
  EXPECT_EQ(ReadAll(dos, "C:\\F.BIN", error), "012345");
  EXPECT_EQ(error, DosError::kReadFault);
}

TEST(MemoryDos, FullDiskWritesFewerBytes) {
  MemoryDos dos;
  dos.AddFile("C:\\OLD", "12345");
  // The limit covers what the drive already holds: the 5 bytes of OLD leave 3 of the 8.
  dos.SetFreeSpace('C', 8);
  FileHandle h = 0;
  ASSERT_EQ(dos.Open("C:\\NEW", OpenMode::kWrite, h), DosError::kNone);
  size_t written = 0;
  // A full disk is not an error here. The call succeeds with a smaller count, so a caller must
  // compare the count with what it asked for.
  ASSERT_EQ(dos.Write(h, "abcdef", 6, written), DosError::kNone);
  EXPECT_EQ(written, 3u);
  dos.Close(h);
  EXPECT_EQ(dos.FileBytes("C:\\NEW"), "abc");
}

TEST(MemoryDos, FilesThatCannotBeCreatedOrRenamed) {
  MemoryDos dos;
  dos.AddFile("C:\\CONFIG.SYS", "x");
  dos.FailCreate("C:\\CONFIG.NEW");
  dos.FailRename("C:\\CONFIG.SYS");
  FileHandle h = 0;
  // The fault was set on the upper-case path and applies to any spelling of it.
  EXPECT_EQ(dos.Open("C:\\config.new", OpenMode::kWrite, h), DosError::kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\CONFIG.SYS", "C:\\CONFIG.LOG"), DosError::kAccessDenied);
  EXPECT_EQ(dos.FileBytes("C:\\CONFIG.SYS"), "x");
  // A missing file gives no value at all, which differs from an empty file.
  EXPECT_EQ(dos.FileBytes("C:\\CONFIG.LOG"), std::nullopt);
}

TEST(MemoryDos, UniqueFilesTakeNoNameTheDirectoryHolds) {
  MemoryDos dos;
  // The name is taken in lower case, so the check for a free name must ignore case as well; the
  // next number, 00001, is used.
  dos.AddFile("C:\\T\\ins00000.$$$", "mine");
  std::string path;
  FileHandle h = 0;
  ASSERT_EQ(dos.CreateUnique("C:\\T", path, h), DosError::kNone);
  EXPECT_EQ(path, "C:\\T\\INS00001.$$$");
  EXPECT_EQ(dos.Close(h), DosError::kNone);
  EXPECT_EQ(dos.FileBytes("C:\\T\\INS00000.$$$"), "mine");
  EXPECT_EQ(dos.FileBytes(path), "");
  EXPECT_EQ(dos.CreateUnique("C:\\NONE\\", path, h), DosError::kPathNotFound);
  // A creation fault on a directory covers the files made in it. A trailing backslash on the
  // directory makes no difference.
  dos.FailCreate("C:\\T");
  EXPECT_EQ(dos.CreateUnique("C:\\T\\", path, h), DosError::kAccessDenied);
  EXPECT_EQ(dos.open_files(), 0);
}

TEST(MemoryDos, ReadOnlyFilesAndHiddenFiles) {
  MemoryDos dos;
  dos.AddFile("C:\\RO", "r", kAttributeReadOnly);
  dos.AddFile("C:\\HID", "h", kAttributeHidden);
  FileHandle h = 0;
  EXPECT_EQ(dos.Open("C:\\RO", OpenMode::kWrite, h), DosError::kAccessDenied);
  EXPECT_EQ(dos.Delete("C:\\RO"), DosError::kAccessDenied);
  FindState state;
  // A read-only file is found with attribute 0, a hidden one is not.
  ASSERT_EQ(dos.FindFirst("C:\\*", 0, state), DosError::kNone);
  ASSERT_EQ(state.matches.size(), 1u);
  EXPECT_EQ(state.matches[0].name, "RO");
  // Asking for hidden files adds them to the normal ones instead of selecting them alone, so both
  // are found.
  ASSERT_EQ(dos.FindFirst("C:\\*", kAttributeHidden, state), DosError::kNone);
  EXPECT_EQ(state.matches.size(), 2u);
}

TEST(MemoryDos, ScriptedKeysThenTheEnd) {
  MemoryDos dos;
  dos.QueueKeys("Y\r");
  EXPECT_EQ(dos.ReadKey(), 'Y');
  EXPECT_EQ(dos.ReadKey(), '\r');
  // When the queued keys run out the machine reports no key rather than waiting.
  EXPECT_EQ(dos.ReadKey(), std::nullopt);
}

TEST(TextFile, WritingTurnsLineEndsIntoCrLf) {
  MemoryDos dos;
  FileHandle h = 0;
  ASSERT_EQ(dos.Open("C:\\T.TXT", OpenMode::kWrite, h), DosError::kNone);
  TextWriter writer(dos, h);
  EXPECT_TRUE(writer.Write("A\nB\n"));
  dos.Close(h);
  EXPECT_EQ(dos.FileBytes("C:\\T.TXT"), "A\r\nB\r\n");
  // T.TXT takes 6 bytes, so one byte is left of 7. "C\n" needs 3 once it is written as C, CR, LF.
  // The raw write would only return a smaller count; TextWriter turns that into false.
  dos.SetFreeSpace('C', 7);
  ASSERT_EQ(dos.Open("C:\\U.TXT", OpenMode::kWrite, h), DosError::kNone);
  TextWriter full(dos, h);
  EXPECT_FALSE(full.Write("C\n"));
  dos.Close(h);
}

TEST(TextFile, ReadingAcrossBufferBoundaries) {
  // A CR LF pair split between two raw reads is still one line end.
  MemoryDos dos;
  // With 511 bytes in front, the CR is the 512th byte and the LF the 513th, so raw reads of 512
  // bytes part them.
  std::string bytes(511, 'x');
  bytes += "\r\n\r";
  dos.AddFile("C:\\T.TXT", bytes + "y");
  FileHandle h = 0;
  ASSERT_EQ(dos.Open("C:\\T.TXT", OpenMode::kRead, h), DosError::kNone);
  TextReader reader(dos, h);
  std::string out;
  uint8_t b = 0;
  while (reader.Next(b) == TextReader::Status::kByte) {
    out += static_cast<char>(b);
  }
  // The split pair comes out as one line feed, while the lone CR before "y" is kept as it is.
  EXPECT_EQ(out, std::string(511, 'x') + "\n\ry");
}

}  // namespace
}  // namespace pellix::installer

namespace pellix::installer {
namespace {

TEST(RunProgram, ExtensionsAreTriedInOrderAndBatchFilesGoThroughComspec) {
  MemoryDos dos;
  std::vector<std::vector<std::string>> calls;
  // Makes a program that notes the words it was called with and returns the given code. The code
  // is captured by value because it is gone once record returns.
  auto record = [&calls](int code) {
    return [&calls, code](const std::vector<std::string>& args) {
      calls.push_back(args);
      return code;
    };
  };
  dos.AddProgram("C:\\SETUP.EXE", record(1));
  dos.AddProgram("C:\\SETUP.COM", record(2));
  dos.AddProgram("C:\\DOS\\COMMAND.COM", record(0x105));
  dos.AddFile("C:\\INST.BAT", "@echo off\r\n");
  // COM is tried before EXE, whatever the order in which they were added. The extension found is
  // appended to the first word as typed, which gives "C:\setup.COM".
  EXPECT_EQ(dos.RunProgram("C:\\setup", {"C:\\setup", "/Q"}), 2);
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"C:\\setup.COM", "/Q"}));
  EXPECT_EQ(dos.RunProgram("C:\\SETUP.EXE", {"C:\\SETUP.EXE"}), 1);
  // No COMSPEC: a batch file cannot be run.
  EXPECT_EQ(dos.RunProgram("C:\\INST.BAT", {"C:\\INST.BAT", "x"}), kProgramNotRun);
  dos.SetEnvironment("COMSPEC", "C:\\DOS\\COMMAND.COM");
  // Only the low byte of the program's result counts: 0x105 becomes 5.
  EXPECT_EQ(dos.RunProgram("C:\\INST", {"C:\\INST", "x"}), 5);  // exit codes are 0 to 255
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"C:\\DOS\\COMMAND.COM", "/c", "C:\\INST.BAT", "x"}));
  EXPECT_EQ(dos.RunProgram("C:\\NONE", {"C:\\NONE"}), kProgramNotRun);
  EXPECT_EQ(dos.RunProgram("C:\\NONE.EXE", {"C:\\NONE.EXE"}), kProgramNotRun);
  // Three programs ran: SETUP.COM, SETUP.EXE and COMMAND.COM. The calls that gave kProgramNotRun
  // started nothing.
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace pellix::installer
