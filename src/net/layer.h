#pragma once
// The layers net stands on. Code of net names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}

namespace quillmere::net {
using namespace quillmere::base;
}  // namespace quillmere::net
