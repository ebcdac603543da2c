#pragma once
// The status lines after accounts worked on at once read as one account
// after the other would have left them: each account's events write them
// as they come, in whatever order the accounts' threads tell them; once all
// have ended, the lines are put back to what the last account (in the
// accounts' order) to write them wrote last.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CStatusLinesInOrder {
public:
    CStatusLinesInOrder(CMailWork& work, std::size_t accounts)
        : work_(work), seen_(Now()), written_(accounts) {}

    // On the owner's thread, after an event of account `k` was told.
    void Told(std::size_t k) {
        const SLines now = Now();
        if (now.account != seen_.account) written_[k].account = now.account;
        if (now.header != seen_.header) written_[k].header = now.header;
        seen_ = now;
    }
    // Once every account has ended.
    void Settle() {
        std::optional<std::string> account, header;
        for (const SWritten& w : written_) {
            if (w.account) account = w.account;
            if (w.header) header = w.header;
        }
        if (account) work_.Accounts().statusLine = *account;
        if (header) work_.Headers().statusLine = *header;
    }

private:
    struct SLines {
        std::string account, header;
    };
    struct SWritten {
        std::optional<std::string> account, header;
    };
    SLines Now() const { return {work_.Accounts().statusLine, work_.Headers().statusLine}; }

    CMailWork& work_;
    SLines seen_;
    std::vector<SWritten> written_;
};

}  // namespace quillmere::operations
