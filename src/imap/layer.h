#pragma once
// The layers imap stands on. Code of imap names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::net {}

namespace quillmere::imap {
using namespace quillmere::base;
using namespace quillmere::net;
}  // namespace quillmere::imap
