#pragma once
// The Header list alone (see lists_fixture.h). Messages cannot see the
// account table, so the own-address rule gets the sample rows' addresses
// from here.

#include "messages/header_list.h"
#include "support/lists_fixture.h"
#include "support/layers.h"

struct SHeaderLists {
    explicit SHeaderLists(CContext& c) : ctx(c), headers(c) {
        headers.accountAddress = [](const std::string& name) {
            return name == "Name1" ? std::string("jsmith@example.com") : std::string();
        };
    }
    void Start() {}

    // As the core offers them.
    CContext& Context() { return ctx; }
    SHelpSwitch& Settings() { return settings; }
    CHeaderList& Headers() { return headers; }
    CContext& ctx;
    SHelpSwitch settings;
    CHeaderList headers;
};

using CHeadersFixture = CListsFixture<SHeaderLists>;
