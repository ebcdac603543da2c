#pragma once
// The layers journal stands on. Code of journal names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::sheet {}
namespace quillmere::net {}
namespace quillmere::pop3 {}
namespace quillmere::imap {}
namespace quillmere::messages {}
namespace quillmere::accounts {}
namespace quillmere::identifier {}

namespace quillmere::journal {
using namespace quillmere::base;
using namespace quillmere::sheet;
using namespace quillmere::net;
using namespace quillmere::pop3;
using namespace quillmere::imap;
using namespace quillmere::messages;
using namespace quillmere::accounts;
using namespace quillmere::identifier;
}  // namespace quillmere::journal
