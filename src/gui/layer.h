#pragma once
// The layers gui stands on. Code of gui names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::sheet {}
namespace quillmere::net {}
namespace quillmere::pop3 {}
namespace quillmere::imap {}
namespace quillmere::messages {}
namespace quillmere::accounts {}
namespace quillmere::identifier {}
namespace quillmere::jobs {}
namespace quillmere::journal {}
namespace quillmere::mailbox {}
namespace quillmere::passes {}
namespace quillmere::operations {}
namespace quillmere::presenters {}
namespace quillmere::app {}

namespace quillmere::gui {
using namespace quillmere::base;
using namespace quillmere::sheet;
using namespace quillmere::net;
using namespace quillmere::pop3;
using namespace quillmere::imap;
using namespace quillmere::messages;
using namespace quillmere::accounts;
using namespace quillmere::identifier;
using namespace quillmere::jobs;
using namespace quillmere::journal;
using namespace quillmere::mailbox;
using namespace quillmere::passes;
using namespace quillmere::operations;
using namespace quillmere::presenters;
using namespace quillmere::app;
}  // namespace quillmere::gui
