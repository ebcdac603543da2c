/*
 * Maps the two identification methods to the word kept in the method file and the label the window
 * shows, and reads and writes that file. Write stores the Name word plus a newline, which Parse
 * reads back. Read gives the keyword method whenever the file cannot be read, is over 64 bytes or
 * holds an unknown word.
 */
#include "identifier/identify_method.h"

#include "base/file_io.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

const char* CIdentifyMethod::Name(EIdentifyMethod method) {
    return method == EIdentifyMethod::Learned ? "learned" : "keywords";
}

const char* CIdentifyMethod::Label(EIdentifyMethod method) {
    return method == EIdentifyMethod::Learned ? "Learned from my marks" : "Keyword table";
}

std::optional<EIdentifyMethod> CIdentifyMethod::Parse(const std::string& text) {
    const char* white = " \t\r\n";
    const std::size_t b = text.find_first_not_of(white);
    if (b == std::string::npos) return std::nullopt;
    // The word is cut at the first and last non-blank byte, so "  learned\r\n" becomes "learned".
    // Matching is exact and case-sensitive, so "Learned" gives no method.
    const std::string word = text.substr(b, text.find_last_not_of(white) - b + 1);
    if (word == "keywords") return EIdentifyMethod::Keywords;
    if (word == "learned") return EIdentifyMethod::Learned;
    return std::nullopt;
}

EIdentifyMethod CIdentifyMethod::Read(const std::string& path) {
    std::string bytes;
    // A file longer than a word or two is not one of ours.
    if (!ReadWholeFile(path, bytes) || bytes.size() > 64) return EIdentifyMethod::Keywords;
    return Parse(bytes).value_or(EIdentifyMethod::Keywords);
}

bool CIdentifyMethod::Write(const std::string& path, EIdentifyMethod method, std::string* error) {
    return WriteFileAtomically(path, std::string(Name(method)) + "\n", error);
}

}  // namespace quillmere::identifier
