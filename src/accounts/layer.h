#pragma once
// The layers accounts stands on. Code of accounts names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::net {}
namespace quillmere::sheet {}

namespace quillmere::accounts {
using namespace quillmere::base;
using namespace quillmere::net;
using namespace quillmere::sheet;
}  // namespace quillmere::accounts
