#pragma once
// The identifier fixture (identifier_fixture.h) with the Tarnwick in place of
// the bare keyword identifier: for tests of the core that drive the window's
// state (edit boxes, status, progress, shown or hidden) beside the identifier.

#include "passes/tarnwick.h"
#include "support/identifier_fixture.h"
#include "support/layers.h"

using STarnwickLists = SIdentifierListsOf<CTarnwick>;
using CTarnwickFixture = CIdentifierFixtureOf<STarnwickLists>;

// The Tarnwick's own suite, shared by the files of the core that test it
// (one fixture class, so that their tests stay in one suite).
class Tarnwick : public CTarnwickFixture {};
