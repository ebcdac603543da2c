#pragma once
// One program at a time in a working folder.
//
// The GUI and every quillmere-cli command that talks to a server or writes
// working files take this lock first, so a scheduled run cannot delete or
// rewrite files under a window the user is working in, and two runs cannot
// interleave. The lock is an exclusive flock() on "Quillmere.lock" in the
// folder:
//   - it is never waited for: a second taker is refused at once and told
//     which program holds the folder (the holder writes its process id and
//     program name into the file after taking it);
//   - it is released when the object goes, and by the kernel when the holder
//     dies in any way, so a crash or a kill never leaves the folder locked;
//   - the file is opened close-on-exec, so a program the holder starts (a
//     password command, a browser) cannot keep the folder locked after the
//     holder has ended.
// The file itself stays in the folder: removing it on release would let a
// later taker lock a new file while an earlier one still holds the old.

#include <string>
#include <sys/types.h>

namespace quillmere::base {

enum class EFolderLock {
    Taken,   // this object holds the folder
    Busy,    // another open of the lock file holds it (see the holder fields)
    Failed,  // the lock file could not be opened or locked (message says why)
};

struct SFolderLockResult {
    EFolderLock state = EFolderLock::Failed;
    std::string message;        // for the user; empty when taken
    pid_t holderPid = 0;        // Busy: the holder's process id, 0 when unknown
    std::string holderProgram;  // Busy: the holder's program name, empty when unknown
};

class CFolderLock {
public:
    static constexpr const char* kFileName = "Quillmere.lock";

    CFolderLock() = default;
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // Takes the lock of `folder` without waiting. `program` is the name
    // written for others to read (default: this process's own short name).
    // Taking a lock already held by this object is a no-op that succeeds.
    SFolderLockResult Acquire(const std::string& folder, const std::string& program = std::string());
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The descriptor of the lock file (-1 when not held); for checks only.
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace quillmere::base
