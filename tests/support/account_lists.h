#pragma once
// The account table alone (see lists_fixture.h).

#include "accounts/account_table.h"
#include "base/working_folder.h"
#include "support/lists_fixture.h"
#include "support/layers.h"

struct SAccountLists {
    explicit SAccountLists(CContext& c) : ctx(c), accounts(c) {}
    void Start() { accounts.LoadAccounts(ctx.folder.WorkingPath(SWorkingFiles::kAccount)); }
    // What shut-down does for the accounts: save them to the working file.
    bool Shutdown() { return accounts.SaveAccounts(ctx.folder.WorkingPath(SWorkingFiles::kAccount)); }

    // As the core offers them.
    CContext& Context() { return ctx; }
    SHelpSwitch& Settings() { return settings; }
    CAccountTable& Accounts() { return accounts; }
    CContext& ctx;
    SHelpSwitch settings;
    CAccountTable accounts;
};

using CAccountsFixture = CListsFixture<SAccountLists>;
