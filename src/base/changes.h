#pragma once
// What the program's lists and passes tell whoever shows them: "this list
// changed, show it again". They name the list, never a window; a front end
// decides what that means on screen (the window repaints the panes that show
// the list, on its own thread; the CLI shows nothing). Said from whichever
// thread runs the work.

namespace quillmere::base {

enum class EModel {
    Accounts,       // the account table and its status line
    Headers,        // the message list and its status line
    Preview,        // the message the list has selected
    Identifier,     // the keyword table, its fields, progress and status
    IgnoredWords,   // the ignored words list
    Journal,        // the deletion journal's entries
};

}  // namespace quillmere::base
