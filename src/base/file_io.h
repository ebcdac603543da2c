#pragma once
// Whole-file reads and atomic writes. Every working file goes through these,
// so a crash or a full disk never leaves half a file behind.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::base {

// --- how a written file's permissions are chosen -------------------------------
//
// A mode of 0 or more: the file gets exactly that mode, so a file that must be
// private (0600) is made so, and one that was readable by others is
// tightened at its next write.
//
// kKeepFileMode: an existing file keeps its mode (someone chose it); a new
// one is readable and writable by its owner only. The files this program
// makes in the working folder are its own: nobody else needs to read them,
// and some (offline files, the keyword table) hold mail text.
inline constexpr int kKeepFileMode = -1;
// kUserFileMode: an existing file keeps its mode; a new one gets what the
// umask (and the folder's default ACL) allows of 0666, like a file made by
// any other program. For files the user names outside the working folder.
inline constexpr int kUserFileMode = -2;
// The mode of the working files that hold passwords or mail text: read and
// written by their owner only.
inline constexpr int kPrivateFileMode = 0600;

// The largest file ReadWholeFile reads unless told otherwise. The working
// files it is used for (accounts, keywords, ignored words, settings, the
// method) stay far below it even at the keyword table's row limit; a larger
// file is no file of ours, and reading it whole could exhaust the memory.
inline constexpr std::uint64_t kMaxWorkingFileBytes = 512ull << 20;   // 512 MiB

// Temporary files of the atomic write are named ".quillmere-tmp-PID-XXXXXX"
// (PID the writing process), in the folder of the file they will replace.
inline constexpr const char* kTemporaryPrefix = ".quillmere-tmp-";

// Writes `bytes` to `path` atomically: a temporary file in the same folder,
// flushed and synced, then renamed over the old file. On failure the old
// file is untouched and `error` says why.
//
// Only regular files are written. A path that is a symbolic link is written
// through: its final target is replaced (atomically, by a temporary file in
// the target's folder) and the link stays a link. A path that is (or whose
// link leads to) a directory, a named pipe, a device or a socket is refused
// with a message that says what it is; nothing is written. `mode`: see above.
//
// After a successful write, temporary files of ours left in that folder by a
// process that no longer runs (killed at the rename, say) are removed.
bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* error = nullptr, int mode = kKeepFileMode);

// The same, the bytes handed over piece by piece as they are made, so that a
// large file is never held whole: `produce` passes each piece to the sink
// it is given (false from the sink: the write failed, stop) and returns
// whether the whole file was made. When it returns false nothing is
// written and the old file stays.
using FileBytesSink = std::function<bool(std::string_view bytes)>;
using FileBytesSource = std::function<bool(const FileBytesSink& put)>;
bool WriteFileAtomicallyFrom(const std::string& path, const FileBytesSource& produce,
                             std::string* error = nullptr, int mode = kKeepFileMode);

// Removes the temporary files of WriteFileAtomically in `folder` whose
// writing process no longer runs (and only regular files of this user), and
// those of older versions of the program (".quillmere-XXXXXX") untouched for
// a day. Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& folder);

// Keeps a working file that could not be read as PATH.unreadable, or, when
// an earlier copy is there already, as PATH.unreadable-2, -3, ... (an
// earlier copy is never replaced: it may be the only one of what the user
// had), so that nothing written later can replace the only copy of what the
// user had. The same damage found again makes no new copy: when a copy
// holds the same bytes already, that copy's path is returned and `earlier`
// (when given) set. Returns the copy's path, or "" with `error` set when no
// copy could be made.
std::string KeepUnreadableCopy(const std::string& path, std::string* error = nullptr,
                               bool* earlier = nullptr);

// Moves a damaged file aside as PATH.damaged-YYYYMMDDTHHMMSSZ (the time
// `now`, UTC; "-2", "-3", ... appended when that name is taken), together
// with the SQLite side files (-journal, -wal, -shm) beside it, which belong
// to the damaged file. Returns the new name, or "" with `error` set.
std::string SetDamagedFileAside(const std::string& path, std::int64_t now, std::string& error);

// Makes sure the file of an SQLite store exists at `path` as a regular file
// readable by its owner only: creates it empty with mode 0600 (SQLite would
// make it with the umask's), or tightens an existing one. A path that is a
// directory, a named pipe or a device is refused (SQLite would wait on a
// pipe for ever); a link is followed, as SQLite follows it.
bool PrepareStoreFile(const std::string& path, std::string& error);

// Reads a whole regular file of at most `maxBytes` bytes. False, with
// `error` saying why, when it cannot be opened or read, is no regular file
// (a directory, a named pipe: it says which) or is larger than `maxBytes`.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr,
                   std::uint64_t maxBytes = kMaxWorkingFileBytes);
// True when `path` is a regular file (or a link to one).
bool FileExists(const std::string& path);
// Why `path` cannot be read as a file: "" when it is a regular file (or a
// link to one), else "does not exist", "is a directory, not a file", "is a
// named pipe (fifo), not a file", "is a device, not a file", ...
std::string FileProblem(const std::string& path);

// The file-dialog extension rule: `path` gets `ext` (".vts", ".msg")
// appended unless it has a dot after its first character and the text from
// its last dot on is exactly `ext` (case matters, so "A.VTS" gets ".vts").
std::string AppendExtensionIfMissing(const std::string& path, const std::string& ext);

}  // namespace quillmere::base
