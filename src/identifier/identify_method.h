#pragma once
// Which identification method the Tarnwick uses: the keyword table (the
// keyword method) or the statistics learnt from the user's marks (the
// learned method, identifier/learned_identifier.h). The choice is kept in
// its own small file of the working folder, one word on one line
// ("keywords" or "learned"), so the settings file keeps its format. A
// missing, unreadable or unknown file means the keyword method.

#include <optional>
#include <string>
#include "identifier/layer.h"

namespace quillmere::identifier {

enum class EIdentifyMethod { Keywords, Learned };

class CIdentifyMethod {
public:
    static constexpr const char* kFileName = "Quillmere_Method";

    // The word of a method as the file and the CLI spell it.
    static const char* Name(EIdentifyMethod method);
    // The method a word names (surrounding blanks and line ends ignored).
    static std::optional<EIdentifyMethod> Parse(const std::string& text);
    // What the window's choice shows.
    static const char* Label(EIdentifyMethod method);

    static EIdentifyMethod Read(const std::string& path);
    // Atomic: the old file stays whole when the write fails (`error` says why).
    static bool Write(const std::string& path, EIdentifyMethod method, std::string* error = nullptr);
};

}  // namespace quillmere::identifier
