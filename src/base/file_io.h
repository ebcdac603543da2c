#pragma once
// Whole-file reads and atomic writes. Every working file goes through these,
// so a crash or a full disk never leaves half a file behind.

#include <string>

// Writes `bytes` to `path` atomically: a temporary file in the same folder,
// flushed and synced, then renamed over the old file. On failure the old
// file is untouched and `error` says why.
bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* error = nullptr);
// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr);
bool FileExists(const std::string& path);

// The file-dialog extension rule: `path` gets `ext` (".vts", ".msg")
// appended unless it has a dot after its first character and the text from
// its last dot on is exactly `ext` (case matters, so "A.VTS" gets ".vts").
std::string AppendExtensionIfMissing(const std::string& path, const std::string& ext);
