#pragma once
// The lists the identifier works on, without the application core (see
// lists_fixture.h): accounts, the Header list, the identifier (made on
// demand, as the core makes the Tarnwick) and the ignored words list.
// `TIdentifier` is the bare keyword identifier for the identifier's own
// tests, or the Tarnwick (core/tarnwick.h, see tarnwick_fixture.h), which
// holds one, for tests of the core that need its window state too.

#include <memory>
#include <type_traits>

#include "accounts/account_table.h"
#include "base/working_folder.h"
#include "jobs/user_port.h"
#include "identifier/ignored_words.h"
#include "identifier/keyword_identifier.h"
#include "messages/header_list.h"
#include "presenters/tarnwick_presenter.h"
#include "support/lists_fixture.h"
#include "support/layers.h"

template <class TIdentifier>
struct SIdentifierListsOf {
    explicit SIdentifierListsOf(CContext& c)
        : ctx(c), accounts(c), headers(c), ignoredWords(c, headers, [this] { return Identifier(); }) {
        headers.accountAddress = [this](const std::string& name) {
            return accounts.AccountAddress(name);
        };
    }
    void Start() { accounts.LoadAccounts(ctx.folder.WorkingPath(SWorkingFiles::kAccount)); }

    TIdentifier* Tarnwick() { return tarnwick_.get(); }
    // The keyword identifier: the bare one, or the one the Tarnwick holds.
    CKeywordIdentifier* Identifier() {
        if (!tarnwick_) return nullptr;
        if constexpr (kHoldsIdentifier)
            return &tarnwick_->Identifier();
        else
            return tarnwick_.get();
    }
    TIdentifier& EnsureTarnwick() {
        if (!tarnwick_) {
            // The Tarnwick opens as its window does; the bare identifier
            // loads the same working files.
            if constexpr (kHoldsIdentifier) {
                tarnwick_ = std::make_unique<TIdentifier>(ctx, headers, &accounts.sheet);
                tarnwick_->SetReport(std::make_unique<CTarnwickPresenter>(*tarnwick_));
                tarnwick_->onVisibilityChanged = [this] { TellWindow(); };
                tarnwick_->Open();
            } else {
                tarnwick_ = std::make_unique<TIdentifier>(ctx);
                tarnwick_->LoadWorkingFiles();
            }
            TellWindow();
        }
        return *tarnwick_;
    }
    void DestroyTarnwick() {
        std::unique_ptr<TIdentifier> dying = std::move(tarnwick_);
        TellWindow();
    }

    // As the core tells a window of the Tarnwick's state.
    void TellWindow() {
        if (auto* port = dynamic_cast<CCoreUserInterface*>(&ctx.ui)) port->TarnwickStateChanged();
    }
    // As the core offers them.
    CContext& Context() { return ctx; }
    SHelpSwitch& Settings() { return settings; }
    CAccountTable& Accounts() { return accounts; }
    CHeaderList& Headers() { return headers; }
    CIgnoredWords& IgnoredWords() { return ignoredWords; }
    CContext& ctx;
    SHelpSwitch settings;
    CAccountTable accounts;
    CHeaderList headers;
    CIgnoredWords ignoredWords;

private:
    static constexpr bool kHoldsIdentifier = !std::is_same_v<CKeywordIdentifier, TIdentifier>;
    std::unique_ptr<TIdentifier> tarnwick_;
};

// The identifier's own tests: the keyword identifier alone.
using SIdentifierLists = SIdentifierListsOf<CKeywordIdentifier>;
