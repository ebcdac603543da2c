#pragma once
// Writing what a server confirmed as deleted into the deletion journal
// (core/deletion_journal.h), for both ways of deleting.
//
// Called once per QUIT answered "+", with the entries of that connection.
// The deletion has happened by then whatever the journal does: a journal
// that cannot be opened or written is reported to the user (and to the
// caller) and nothing is undone or retried.

#include <string>
#include <vector>

#include "core/deletion_journal.h"

class CAppCore;

// Records `entries` in one transaction. False (and `error` set, the user
// told) when the journal could not be opened or written; true for none.
bool RecordConfirmedDeletions(CAppCore& app, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error);
