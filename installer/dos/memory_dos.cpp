/*
 * Keeps the drives as trees of nodes and answers the DOS calls on them. A path text is first
 * resolved by directories_ into a drive number and a list of names, which Find walks down from
 * roots_. Open stores a raw pointer to the node in handles_, and reads, writes and file times go
 * through that entry until Close. Faults and programs are found in tables keyed by the upper-case
 * full path.
 */
#include "installer/dos/memory_dos.h"

#include <algorithm>
#include <cstring>

#include "installer/dos/sjis.h"

namespace pellix::installer {

// Owns its children, so dropping a node drops the whole subtree. They are held by pointer, so a
// Node keeps its address when the vector grows or Rename moves it; the raw pointers in handles_
// rely on that.
struct MemoryDos::Node {
  std::string name;
  bool directory = false;
  uint16_t attributes = 0;
  DosFileTime time;
  std::string bytes;
  std::vector<std::unique_ptr<Node>> children;  // in the order they were made

  Node* Child(std::string_view child_name) const {
    for (const auto& c : children) {
      if (DosNamesEqual(c->name, child_name)) {
        return c.get();
      }
    }
    return nullptr;
  }
};

// node is borrowed from the tree: Delete refuses a file that still has an entry here, which keeps
// the pointer valid. key is fixed at opening, so after a rename read faults are still looked up
// under the old path.
struct MemoryDos::OpenFile {
  Node* node = nullptr;
  int drive = 0;
  std::string key;  // upper-case full path, for the fault tables
  OpenMode mode = OpenMode::kRead;
  size_t position = 0;
};

namespace {

// Builds the key shared by the fault tables and programs_. Filling a table and looking into it
// must both use this on a resolved path, or an entry made in another case would not be found.
std::string FaultKey(const DosPath& path) {
  return UpperAscii(FormatDosPath(path));
}

}  // namespace

// The check given to directories_ reads roots_ whenever it is called, so a drive added later
// counts at once. roots_ is declared before directories_ and therefore already exists when the
// check is made.
MemoryDos::MemoryDos()
    : directories_([this](int d) { return d >= 0 && d < kDriveCount && roots_[d]; }) {
  // The header gives this array no initial value, so the fill has to stay. SIZE_MAX means no limit
  // until SetFreeSpace sets one.
  std::fill(std::begin(free_space_), std::end(free_space_), SIZE_MAX);
  AddDrive('C');
  directories_.set_current_drive(2);
}

// Defined here because the header only declares Node and OpenFile, and the unique_ptr members need
// the complete types to delete them.
MemoryDos::~MemoryDos() = default;

void MemoryDos::AddDrive(char letter) {
  const int d = AsciiUpper(letter) - 'A';
  if (d >= 0 && d < kDriveCount && !roots_[d]) {
    roots_[d] = std::make_unique<Node>();
    roots_[d]->directory = true;
    roots_[d]->attributes = kAttributeDirectory;
  }
}

MemoryDos::Node* MemoryDos::Find(const DosPath& path) const {
  Node* node = roots_[path.drive].get();
  for (const std::string& name : path.names) {
    if (node == nullptr || !node->directory) {
      return nullptr;
    }
    node = node->Child(name);
  }
  return node;
}

MemoryDos::Node* MemoryDos::FindParent(const DosPath& path) const {
  if (path.names.empty()) {
    return nullptr;
  }
  DosPath parent = path;
  parent.names.pop_back();
  Node* node = Find(parent);
  return (node != nullptr && node->directory) ? node : nullptr;
}

// Tells a missing last name from a missing way to it: with only C:\A present, C:\A\X.TXT gives
// kFileNotFound and C:\B\X.TXT gives kPathNotFound. node may be used only after kNone.
DosError MemoryDos::Lookup(std::string_view text, Node*& node) const {
  DosPath path;
  if (const DosError e = directories_.Resolve(text, path); e != DosError::kNone) {
    return e;
  }
  node = Find(path);
  if (node == nullptr) {
    return FindParent(path) != nullptr ? DosError::kFileNotFound : DosError::kPathNotFound;
  }
  return DosError::kNone;
}

size_t MemoryDos::UsedBytes(int drive) const {
  size_t used = 0;
  std::vector<const Node*> todo{roots_[drive].get()};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    used += n->bytes.size();
    for (const auto& c : n->children) {
      todo.push_back(c.get());
    }
  }
  return used;
}

// Makes each level that is missing on the way down. When a file is in the way the result is false
// and nothing was made, since a level made here is empty and cannot hold that file.
bool MemoryDos::AddDirectory(std::string_view text) {
  DosPath path;
  if (directories_.Resolve(text, path) != DosError::kNone) {
    return false;
  }
  Node* node = roots_[path.drive].get();
  for (const std::string& name : path.names) {
    Node* child = node->Child(name);
    if (child == nullptr) {
      auto made = std::make_unique<Node>();
      made->name = UpperAscii(name);
      made->directory = true;
      made->attributes = kAttributeDirectory;
      child = made.get();
      node->children.push_back(std::move(made));
    }
    if (!child->directory) {
      return false;
    }
    node = child;
  }
  return true;
}

// An existing file keeps its name but gets new contents, attributes and time. Free space and
// create faults do not apply here. The directory bit is masked off so that attributes agree with
// the directory flag.
bool MemoryDos::AddFile(std::string_view text, std::string_view bytes, uint16_t attributes,
                        DosFileTime time) {
  DosPath path;
  if (directories_.Resolve(text, path) != DosError::kNone || path.names.empty()) {
    return false;
  }
  DosPath parent = path;
  parent.names.pop_back();
  if (!AddDirectory(FormatDosPath(parent))) {
    return false;
  }
  Node* dir = Find(parent);
  Node* node = dir->Child(path.names.back());
  if (node == nullptr) {
    auto made = std::make_unique<Node>();
    made->name = path.names.back();  // as given, so tests can hold mixed-case names
    node = made.get();
    dir->children.push_back(std::move(made));
  } else if (node->directory) {
    return false;
  }
  node->bytes = bytes;
  node->attributes = static_cast<uint16_t>(attributes & ~kAttributeDirectory);
  node->time = time;
  return true;
}

bool MemoryDos::SetCurrentDirectory(std::string_view full_path) {
  DosPath path;
  if (directories_.Resolve(full_path, path) != DosError::kNone) {
    return false;
  }
  Node* node = Find(path);
  if (node == nullptr || !node->directory) {
    return false;
  }
  directories_.set_current_names(path.drive, path.names);
  directories_.set_current_drive(path.drive);
  return true;
}

void MemoryDos::AddProgram(std::string_view text, Program program) {
  DosPath path;
  if (directories_.Resolve(text, path) == DosError::kNone && AddFile(text, "program")) {
    programs_[FaultKey(path)] = std::move(program);
  }
}

std::optional<std::string> MemoryDos::FileBytes(std::string_view text) const {
  Node* node = nullptr;
  if (Lookup(text, node) != DosError::kNone || node->directory) {
    return std::nullopt;
  }
  return node->bytes;
}

bool MemoryDos::DirectoryExists(std::string_view text) const {
  Node* node = nullptr;
  return Lookup(text, node) == DosError::kNone && node->directory;
}

void MemoryDos::FailReadAt(std::string_view text, size_t offset) {
  DosPath path;
  if (directories_.Resolve(text, path) == DosError::kNone) {
    read_faults_[FaultKey(path)] = offset;
  }
}

void MemoryDos::SetFreeSpace(char drive, size_t bytes) {
  const int d = AsciiUpper(drive) - 'A';
  if (d >= 0 && d < kDriveCount) {
    free_space_[d] = bytes;
  }
}

void MemoryDos::FailCreate(std::string_view text) {
  DosPath path;
  if (directories_.Resolve(text, path) == DosError::kNone) {
    create_faults_.insert(FaultKey(path));
  }
}

void MemoryDos::FailRename(std::string_view text) {
  DosPath path;
  if (directories_.Resolve(text, path) == DosError::kNone) {
    rename_faults_.insert(FaultKey(path));
  }
}

DosError MemoryDos::Open(std::string_view text, OpenMode mode, FileHandle& handle) {
  DosPath path;
  if (const DosError e = directories_.Resolve(text, path); e != DosError::kNone) {
    return e;
  }
  Node* node = Find(path);
  if (mode == OpenMode::kRead) {
    if (node == nullptr) {
      return FindParent(path) != nullptr ? DosError::kFileNotFound : DosError::kPathNotFound;
    }
    if (node->directory) {
      return DosError::kAccessDenied;
    }
  } else {
    Node* dir = FindParent(path);
    if (dir == nullptr) {
      return path.names.empty() ? DosError::kAccessDenied : DosError::kPathNotFound;
    }
    if (create_faults_.count(FaultKey(path)) != 0) {
      return DosError::kAccessDenied;
    }
    if (node != nullptr) {
      if (node->directory || (node->attributes & kAttributeReadOnly) != 0) {
        return DosError::kAccessDenied;
      }
      // Only the contents go; name, attributes and time stay. A reader open on the same node may
      // now stand past the end, which Read treats as no bytes available.
      node->bytes.clear();
    } else {
      auto made = std::make_unique<Node>();
      made->name = UpperAscii(path.names.back());
      made->attributes = kAttributeArchive;
      node = made.get();
      dir->children.push_back(std::move(made));
    }
  }
  auto file = std::make_unique<OpenFile>();
  file->node = node;
  file->drive = path.drive;
  file->key = FaultKey(path);
  file->mode = mode;
  // Numbers are not reused, so a handle kept after Close gives kInvalidHandle and cannot reach a
  // file opened later.
  handle = next_handle_++;
  handles_[handle] = std::move(file);
  return DosError::kNone;
}

DosError MemoryDos::Read(FileHandle handle, void* buffer, size_t count, size_t& got) {
  got = 0;
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second->mode != OpenMode::kRead) {
    return DosError::kInvalidHandle;
  }
  OpenFile& f = *it->second;
  const std::string& bytes = f.node->bytes;
  const size_t available = f.position < bytes.size() ? bytes.size() - f.position : 0;
  size_t n = std::min(count, available);
  // With a fault at 600 in a file of 1000 bytes, read 512 at a time, the first read is whole, the
  // second is cut to 88 bytes and the third starts at 600 and fails. At the end of the file n is 0
  // and no fault is raised.
  if (auto fault = read_faults_.find(f.key); fault != read_faults_.end() && n > 0) {
    if (f.position + n > fault->second) {
      if (f.position >= fault->second) {
        return DosError::kReadFault;
      }
      n = fault->second - f.position;  // the bytes before the fault arrive first
    }
  }
  if (n > 0) {
    std::memcpy(buffer, bytes.data() + f.position, n);
  }
  f.position += n;
  got = n;
  return DosError::kNone;
}

// A full drive is no error here: what fits is stored and the result is kNone with a smaller count.
// With a limit of 1000, 900 bytes in use on the drive and 200 offered, written is 100. Callers
// must compare the count.
DosError MemoryDos::Write(FileHandle handle, const void* data, size_t count, size_t& written) {
  written = 0;
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second->mode != OpenMode::kWrite) {
    return DosError::kInvalidHandle;
  }
  OpenFile& f = *it->second;
  const size_t used = UsedBytes(f.drive);
  const size_t room = free_space_[f.drive] > used ? free_space_[f.drive] - used : 0;
  const size_t n = std::min(count, room);
  std::string& bytes = f.node->bytes;
  if (bytes.size() < f.position + n) {
    bytes.resize(f.position + n);
  }
  if (n > 0) {
    std::memcpy(bytes.data() + f.position, data, n);
  }
  f.position += n;
  written = n;
  return DosError::kNone;
}

DosError MemoryDos::Close(FileHandle handle) {
  return handles_.erase(handle) != 0 ? DosError::kNone : DosError::kInvalidHandle;
}

DosError MemoryDos::Delete(std::string_view text) {
  DosPath path;
  if (const DosError e = directories_.Resolve(text, path); e != DosError::kNone) {
    return e;
  }
  Node* dir = FindParent(path);
  Node* node = dir != nullptr ? dir->Child(path.names.back()) : nullptr;
  if (node == nullptr) {
    return dir != nullptr ? DosError::kFileNotFound : DosError::kPathNotFound;
  }
  if (node->directory || (node->attributes & kAttributeReadOnly) != 0) {
    return DosError::kAccessDenied;
  }
  // An open entry holds a raw pointer to the node, so erasing the node now would leave that handle
  // pointing at freed memory.
  for (const auto& [h, f] : handles_) {
    if (f->node == node) {
      return DosError::kAccessDenied;
    }
  }
  std::erase_if(dir->children, [node](const auto& c) { return c.get() == node; });
  return DosError::kNone;
}

// Moves a file or a directory with all it holds. The tests run in a fixed order, source before
// target, and the first that fails decides the error. An existing target is not replaced, so
// renaming to the same name is refused too.
DosError MemoryDos::Rename(std::string_view from, std::string_view to) {
  DosPath source, target;
  if (const DosError e = directories_.Resolve(from, source); e != DosError::kNone) {
    return e;
  }
  if (const DosError e = directories_.Resolve(to, target); e != DosError::kNone) {
    return e;
  }
  Node* source_dir = FindParent(source);
  Node* node = source_dir != nullptr ? source_dir->Child(source.names.back()) : nullptr;
  if (node == nullptr) {
    return source_dir != nullptr ? DosError::kFileNotFound : DosError::kPathNotFound;
  }
  if (rename_faults_.count(FaultKey(source)) != 0) {
    return DosError::kAccessDenied;
  }
  Node* target_dir = FindParent(target);
  if (target_dir == nullptr) {
    return DosError::kPathNotFound;
  }
  if (source.drive != target.drive) {
    return DosError::kAccessDenied;  // DOS renames within one drive only
  }
  if (target_dir->Child(target.names.back()) != nullptr) {
    return DosError::kAccessDenied;
  }
  auto it = std::find_if(source_dir->children.begin(), source_dir->children.end(),
                         [node](const auto& c) { return c.get() == node; });
  // The pointer is taken out before its slot is erased, since erasing first would destroy the
  // node. Open handles stay valid, and the node becomes the last entry of the target directory,
  // also when that is the source directory.
  std::unique_ptr<Node> moved = std::move(*it);
  source_dir->children.erase(it);
  moved->name = UpperAscii(target.names.back());
  target_dir->children.push_back(std::move(moved));
  return DosError::kNone;
}

// The create fault is looked up for the directory, because the caller cannot know the file name
// beforehand. path is filled in before Open, so it holds the name even when Open fails.
DosError MemoryDos::CreateUnique(std::string_view directory, std::string& path,
                                 FileHandle& handle) {
  DosPath where;
  if (const DosError e = directories_.Resolve(directory, where); e != DosError::kNone) {
    return e;
  }
  Node* dir = Find(where);
  if (dir == nullptr || !dir->directory) {
    return DosError::kPathNotFound;
  }
  if (create_faults_.count(FaultKey(where)) != 0) {
    return DosError::kAccessDenied;
  }
  std::string name = UniqueFileName(next_unique_++);
  while (dir->Child(name) != nullptr) {
    name = UniqueFileName(next_unique_++);
  }
  where.names.push_back(name);
  path = FormatDosPath(where);
  return Open(path, OpenMode::kWrite, handle);
}

DosError MemoryDos::GetAttributes(std::string_view text, uint16_t& attributes) {
  Node* node = nullptr;
  if (const DosError e = Lookup(text, node); e != DosError::kNone) {
    return e;
  }
  attributes = node->attributes;
  return DosError::kNone;
}

DosError MemoryDos::SetAttributes(std::string_view text, uint16_t attributes) {
  Node* node = nullptr;
  if (const DosError e = Lookup(text, node); e != DosError::kNone) {
    return e;
  }
  if (node->directory) {
    return DosError::kAccessDenied;
  }
  node->attributes = static_cast<uint16_t>(attributes & ~kAttributeDirectory);
  return DosError::kNone;
}

DosError MemoryDos::GetFileTime(FileHandle handle, DosFileTime& time) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    return DosError::kInvalidHandle;
  }
  time = it->second->node->time;
  return DosError::kNone;
}

// The time belongs to the node, so other handles on the file and FindFirst see it at once. Write
// does not touch it, so it may be set before or after the contents.
DosError MemoryDos::SetFileTime(FileHandle handle, DosFileTime time) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    return DosError::kInvalidHandle;
  }
  it->second->node->time = time;
  return DosError::kNone;
}

// Copies all matches into state at once, so later changes to the directory do not alter the list.
// An existing directory without a match gives kNoMoreFiles; a missing one gives kPathNotFound.
DosError MemoryDos::FindFirst(std::string_view search, uint16_t attributes, FindState& state) {
  state = {};
  DosPath path;
  std::string pattern;
  if (const DosError e = directories_.ResolveSearch(search, path, pattern); e != DosError::kNone) {
    return e;
  }
  Node* dir = Find(path);
  if (dir == nullptr || !dir->directory) {
    return DosError::kPathNotFound;
  }
  for (const auto& c : dir->children) {
    if (!SearchAccepts(pattern, attributes, c->name, c->attributes)) {
      continue;
    }
    state.matches.push_back(
        {c->name, c->attributes, c->time, static_cast<uint32_t>(c->bytes.size())});
  }
  return state.matches.empty() ? DosError::kNoMoreFiles : DosError::kNone;
}

DosError MemoryDos::MakeDirectory(std::string_view text) {
  DosPath path;
  if (const DosError e = directories_.Resolve(text, path); e != DosError::kNone) {
    return e;
  }
  if (create_faults_.count(FaultKey(path)) != 0) {
    return DosError::kAccessDenied;
  }
  Node* dir = FindParent(path);
  if (dir == nullptr) {
    return DosError::kPathNotFound;
  }
  if (dir->Child(path.names.back()) != nullptr) {
    return DosError::kAccessDenied;
  }
  auto made = std::make_unique<Node>();
  made->name = UpperAscii(path.names.back());
  made->directory = true;
  made->attributes = kAttributeDirectory;
  dir->children.push_back(std::move(made));
  return DosError::kNone;
}

// Changes the directory remembered for the path's drive but not the current drive;
// SetCurrentDirectory changes both.
DosError MemoryDos::ChangeDirectory(std::string_view text) {
  DosPath path;
  if (const DosError e = directories_.Resolve(text, path); e != DosError::kNone) {
    return e;
  }
  Node* node = Find(path);
  if (node == nullptr || !node->directory) {
    return DosError::kPathNotFound;
  }
  directories_.set_current_names(path.drive, path.names);
  return DosError::kNone;
}

std::unique_ptr<char[]> MemoryDos::Allocate(size_t bytes) {
  if (bytes >= fail_allocation_from_) {
    return nullptr;
  }
  return std::make_unique<char[]>(bytes);
}

// Only paths given to AddProgram can run; other files give kProgramNotRun. The program's result
// keeps its low byte, so 256 comes back as 0 and -1 as 255.
int MemoryDos::StartProgram(const std::string& program, const std::vector<std::string>& args) {
  DosPath path;
  if (directories_.Resolve(program, path) != DosError::kNone) {
    return kProgramNotRun;
  }
  auto it = programs_.find(FaultKey(path));
  return it != programs_.end() ? it->second(args) & 0xFF : kProgramNotRun;
}

std::optional<std::string> MemoryDos::GetEnvironment(std::string_view name) {
  auto it = env_.find(std::string(name));
  if (it == env_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Gives single bytes, so a double-byte character takes two calls. Keys queued after the end was
// reported are read by the next call.
std::optional<uint8_t> MemoryDos::ReadKey() {
  if (key_position_ >= keys_.size()) {
    return std::nullopt;
  }
  return ByteOf(keys_[key_position_++]);
}

}  // namespace pellix::installer
