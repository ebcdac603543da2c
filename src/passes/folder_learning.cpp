/*
 * Learns every message of the given mail folders into the learned identifier, as spam or good by
 * each source's flag. Learn first checks that every path is a mail folder, then reads them in
 * order. Marks gather in a pending batch that the flush lambda hands to the identifier in one
 * Learn call, when the batch is full or the kind turns. After the end or a stop the rest is
 * flushed, and the cut-offs are chosen once.
 */
#include "passes/folder_learning.h"

#include <climits>
#include <utility>

#include "identifier/learned_identifier.h"
#include "messages/folder_message.h"
#include "pop3/server_bounds.h"
#include "passes/layer.h"

namespace quillmere::passes {

// A negative body-line count means whole messages, and a batch below 1 becomes 1, so the size
// check always flushes.
CFolderLearning::CFolderLearning(CLearnedIdentifier& learned, int bodyLines,
                                 const std::atomic<bool>& stopFlag, std::size_t batch)
    : learned_(learned),
      bodyLines_(bodyLines < 0 ? kWholeMessage : bodyLines),
      stopFlag_(stopFlag),
      batch_(batch < 1 ? 1 : batch) {}

SFolderLearnResult CFolderLearning::Learn(const std::vector<SFolderSource>& sources,
                                          const FProgress& progress) {
    SFolderLearnResult result;
    for (const SFolderSource& source : sources) {
        EMailFolderKind kind;
        // One path that is no mail folder ends the call before anything is learnt, with the
        // reader's error and ok false.
        if (!CMailFolderReader::KindOf(source.path, kind, result.error)) return result;
    }

    std::vector<SLearnedMark> pending;
    pending.reserve(batch_);
    bool pendingSpam = false;   // the kind of every pending mark
    bool storeFailed = false;
    // Returns false once the store fails; storeFailed then ends the outer loop, and only the first
    // error is kept. newSpam or newGood takes learnt plus moved by pendingSpam, which holds
    // because a batch is one kind.
    auto flush = [&] {
        if (pending.empty()) return true;
        const SLearnOutcome o = learned_.Learn(pending, {}, false);
        pending.clear();
        if (!o.ok) {
            storeFailed = true;
            if (result.error.empty()) result.error = o.error;
            return false;
        }
        result.learnt += o.learnt;
        result.moved += o.moved;
        result.unchanged += o.unchanged;
        result.relearnt += o.relearnt;
        (pendingSpam ? result.newSpam : result.newGood) += o.learnt + o.moved;
        ++result.batches;
        return true;
    };

    CMailFolderReader reader(messageBound_);
    for (const SFolderSource& source : sources) {
        if (stopFlag_ || storeFailed) break;
        std::string error;
        const bool read = reader.Read(
            source.path,
            [&](std::string& message) {
                if (stopFlag_) return false;
                SLearnedMark mark;
                mark.stored = bodyLines_ == kWholeMessage
                                  ? FolderMessageStoredText(message, INT_MAX, kWholeMessageCap)
                                  : FolderMessageStoredText(message, bodyLines_, kStoredTextCap);
                // The Message-ID, else the digest of the whole message: two
                // messages alike in their first lines stay two.
                mark.key = CLearnedStore::IdentityKey(mark.stored);
                if (mark.key.empty()) mark.key = CLearnedStore::MessageKey("", message);
                // What a check will see of mail like it, to choose the
                // cut-offs by.
                if (bodyLines_ == kWholeMessage)
                    mark.view = FolderMessageStoredText(message, viewLines_, kStoredTextCap);
                mark.spam = source.spam;
                // Where the kind turns, the pending batch of the other kind is flushed first:
                // three spam marks, then a good one, give a spam batch of three.
                if (!pending.empty() && pendingSpam != source.spam && !flush()) return false;
                pendingSpam = source.spam;
                pending.push_back(std::move(mark));
                if (pending.size() >= batch_ && !flush()) return false;
                if (progress) {
                    result.counts = reader.Counts();
                    progress(result, source.path);
                }
                return true;
            },
            error);
        if (!read && result.error.empty()) result.error = error;
    }
    result.stopped = stopFlag_;
    // What was read before a stop is learnt too: it is whole.
    flush();
    result.counts = reader.Counts();
    // Cut-offs are chosen only when a committed batch changed something; a run where every mark
    // came back unchanged skips them.
    if (result.batches > 0 && (result.learnt > 0 || result.moved > 0 || result.relearnt > 0)) {
        if (choosing_) choosing_();
        std::string error;
        if (!learned_.ChooseCutoffs(error) && result.error.empty())
            result.error = "the cut-offs could not be chosen: " + error;
    }
    // A stop makes ok false even when every batch was learnt.
    result.ok = result.error.empty() && !result.stopped;
    return result;
}

}  // namespace quillmere::passes
