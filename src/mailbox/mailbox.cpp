#include "mailbox/mailbox.h"

#include "mailbox/layer.h"

namespace quillmere::mailbox {

SRemovalsFinished CMailbox::FinishRemovals(const std::vector<SPendingRemoval>& pending, bool dryRun) {
    (void)dryRun;
    SRemovalsFinished out;
    const SUidListing& ids = Ids();
    // A listing that cannot be trusted tells nothing about any message.
    const bool usable = HasIdListing() && ids.Valid();
    for (const SPendingRemoval& p : pending) {
        ERemovalEnd end = ERemovalEnd::Unknown;
        if (usable && !p.uid.empty() && p.uid != "0")
            end = ids.NumberOf(p.uid) != 0 ? ERemovalEnd::Stays : ERemovalEnd::Removed;
        out.ends[p.entry] = end;
    }
    return out;
}

}  // namespace quillmere::mailbox
