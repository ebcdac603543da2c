#pragma once
// The lists the identifier works on, without the application core (see
// lists_fixture.h): accounts, the Header list, the Tarnwick (made on demand,
// as the core makes it) and the ignored words list.

#include <memory>

#include "accounts/account_table.h"
#include "base/working_folder.h"
#include "identifier/ignored_words.h"
#include "identifier/tarnwick.h"
#include "messages/header_list.h"
#include "support/lists_fixture.h"
#include "support/layers.h"

struct SIdentifierLists {
    explicit SIdentifierLists(CContext& c)
        : ctx(c), accounts(c), headers(c), ignoredWords(c, headers, [this] { return Tarnwick(); }) {
        headers.accountAddress = [this](const std::string& name) {
            return accounts.AccountAddress(name);
        };
    }
    void Start() { accounts.LoadAccounts(ctx.folder.WorkingPath(SWorkingFiles::kAccount)); }

    CTarnwick* Tarnwick() { return tarnwick_.get(); }
    CTarnwick& EnsureTarnwick() {
        if (!tarnwick_) {
            tarnwick_ = std::make_unique<CTarnwick>(ctx, headers, &accounts.sheet);
            tarnwick_->Open();
            ctx.ui.TarnwickStateChanged();
        }
        return *tarnwick_;
    }
    void DestroyTarnwick() {
        std::unique_ptr<CTarnwick> dying = std::move(tarnwick_);
        ctx.ui.TarnwickStateChanged();
    }

    CContext& ctx;
    SHelpSwitch settings;
    CAccountTable accounts;
    CHeaderList headers;
    CIgnoredWords ignoredWords;

private:
    std::unique_ptr<CTarnwick> tarnwick_;
};
