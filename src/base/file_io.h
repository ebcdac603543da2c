#pragma once
// Whole-file reads and atomic writes. Every working file goes through these,
// so a crash or a full disk never leaves half a file behind.

#include <string>

// Writes `bytes` to `path` atomically: a temporary file in the same folder,
// flushed and synced, then renamed over the old file. On failure the old
// file is untouched and `error` says why.
//
// The new file keeps the permissions of the file it replaces (0644 for a
// file that did not exist), unless `mode` is given: then it gets exactly
// `mode`, so a file that must be private (0600) is made so, and one that
// was readable by others is tightened at its next write.
bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* error = nullptr, int mode = -1);

// The mode of the working files that hold passwords or mail text: read and
// written by their owner only.
inline constexpr int kPrivateFileMode = 0600;

// Keeps a working file that could not be read as PATH.unreadable (replacing
// an older copy), so that nothing written later can replace the only copy of
// what the user had. Returns the copy's path, or "" with `error` set when no
// copy could be made.
std::string KeepUnreadableCopy(const std::string& path, std::string* error = nullptr);
// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr);
bool FileExists(const std::string& path);

// The file-dialog extension rule: `path` gets `ext` (".vts", ".msg")
// appended unless it has a dot after its first character and the text from
// its last dot on is exactly `ext` (case matters, so "A.VTS" gets ".vts").
std::string AppendExtensionIfMissing(const std::string& path, const std::string& ext);
