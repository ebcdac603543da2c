#pragma once
// The layers pop3 stands on. Code of pop3 names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::net {}

namespace quillmere::pop3 {
using namespace quillmere::base;
using namespace quillmere::net;
}  // namespace quillmere::pop3
