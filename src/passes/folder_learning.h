#pragma once
// Learning from the mail folders a user already keeps: every message of the
// spam folders is learnt as spam, every message of the good ones as good,
// by the learned method (see learned_identifier.h).
//
// Each message is learnt whole (up to kWholeMessageCap bytes), behind the
// made-up "+OK <size> octets" status line a check's stored text has: a
// mail folder holds the whole message, and the learned method's tokens of
// the view a check stores (the header and the first body lines) are tokens
// of the whole message too (see learned_tokens.h), so a message learnt whole
// teaches every token its first lines are identified by, and more besides.
// Asked for a number of body lines, it learns that view instead. Beside a
// message learnt whole the view a check would store is kept, so that the
// cut-offs follow how such mail scores when it is identified.
//
// A message is keyed by its Message-ID, else by the digest of the whole
// message, so learning a folder twice, or a message both from a folder and
// from the Header window, counts it once; one that was learnt as good and
// now comes from a spam folder moves to spam. Messages are learnt in
// batches, one transaction each: a stop, a crash or a kill keeps every batch
// learnt before it. A batch holds one kind only (it ends where the sources
// turn from spam to good or back), so what each side gained can be told. A
// stop learns the messages read before it and no more.
// The cut-offs are chosen once, when the reading ends.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messages/mail_folder_reader.h"
#include "passes/layer.h"

namespace quillmere::identifier {
class CLearnedIdentifier;
}  // namespace quillmere::identifier

namespace quillmere::passes {

struct SFolderSource {
    std::string path;
    bool spam = false;
};

struct SFolderLearnResult {
    bool ok = false;         // every folder was read and everything read learnt
    bool stopped = false;    // the stop flag ended it
    std::size_t learnt = 0, moved = 0, unchanged = 0, relearnt = 0;
    // The messages now counted on each side that were not before: learnt
    // new, or moved over from the other side (learnt + moved, split).
    std::size_t newSpam = 0, newGood = 0;
    std::size_t batches = 0;   // transactions committed
    SMailFolderCounts counts;
    std::string error;       // the first thing that went wrong
};

class CFolderLearning {
public:
    static constexpr std::size_t kDefaultBatch = 500;
    // `bodyLines` for learning whole messages.
    static constexpr int kWholeMessage = -1;
    // The most of one message learnt whole: the text parts of mail lie near
    // its start, and attachments past this would only cost time.
    static constexpr std::size_t kWholeMessageCap = 512 * 1024;

    // `stopFlag` is polled between messages; `bodyLines` is the number of
    // body lines learnt of each message, or kWholeMessage.
    CFolderLearning(CLearnedIdentifier& learned, int bodyLines, const std::atomic<bool>& stopFlag,
                    std::size_t batch = kDefaultBatch);
    // A plain bool would be copied into a temporary flag that Stop never
    // reaches.
    CFolderLearning(CLearnedIdentifier&, int, const bool&, std::size_t = kDefaultBatch) = delete;

    // Called after each message read, with the counts so far.
    using FProgress = std::function<void(const SFolderLearnResult& sofar, const std::string& path)>;

    // Checks every path first (one that is no mail folder learns nothing),
    // then reads and learns them in order.
    SFolderLearnResult Learn(const std::vector<SFolderSource>& sources,
                             const FProgress& progress = {});

    void SetMessageBound(std::size_t bound) { messageBound_ = bound; }
    // The body lines of the view kept beside each message learnt whole: as
    // many as a check retrieves (see SLearnedMark::view).
    static constexpr int kDefaultViewLines = 10;
    void SetViewLines(int lines) { viewLines_ = lines < 0 ? 0 : lines; }
    // Called once the reading has ended, just before the cut-offs are
    // chosen (which takes a while after a large import, and cannot be
    // stopped): a window says so instead of looking stuck.
    void OnChoosingCutoffs(std::function<void()> notice) { choosing_ = std::move(notice); }

private:
    CLearnedIdentifier& learned_;
    int bodyLines_;
    const std::atomic<bool>& stopFlag_;
    std::size_t batch_;
    std::size_t messageBound_ = CMailFolderReader::kDefaultMessageBound;
    int viewLines_ = kDefaultViewLines;
    std::function<void()> choosing_;
};

}  // namespace quillmere::passes
