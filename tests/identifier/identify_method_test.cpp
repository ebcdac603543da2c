// The identification method's file: the words it holds and what an odd file
// means.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "identifier/identify_method.h"
#include "support/layers.h"

namespace {

// Parse accepts exactly "keywords" or "learned" with surrounding blanks and line ends trimmed; a
// capital letter, extra letters or empty text give no value.
TEST(IdentifyMethod, WordsParseAndOddFilesMeanTheKeywordMethod) {
    const struct {
        const char* text;
        std::optional<EIdentifyMethod> parsed;
    } cases[] = {{"keywords", EIdentifyMethod::Keywords},
                 {"learned\n", EIdentifyMethod::Learned},
                 {" learned \r\n", EIdentifyMethod::Learned},
                 {"Learned", std::nullopt},
                 {"learnedx", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(CIdentifyMethod::Parse(c.text), c.parsed) << c.text;

    // mkdtemp fills the X's in place, so tmpl then names the new folder.
    char tmpl[] = "/tmp/qm-method-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::string path = std::string(tmpl) + "/" + CIdentifyMethod::kFileName;
    // A missing file reads as the Keywords method.
    EXPECT_EQ(CIdentifyMethod::Read(path), EIdentifyMethod::Keywords);   // missing
    for (EIdentifyMethod m : {EIdentifyMethod::Learned, EIdentifyMethod::Keywords}) {
        ASSERT_TRUE(CIdentifyMethod::Write(path, m));
        EXPECT_EQ(CIdentifyMethod::Read(path), m);
    }
    // Unreadable bytes, an unknown word, and even "learned" followed by 100 blanks are all
    // expected to read as Keywords.
    for (const std::string& odd : {std::string("bogus\n"), std::string("\xff\xfe"),
                                   "learned\n" + std::string(100, ' ')}) {
        std::ofstream(path, std::ios::binary) << odd;
        EXPECT_EQ(CIdentifyMethod::Read(path), EIdentifyMethod::Keywords);
    }
    // Removes the folder together with the method file written inside it.
    std::filesystem::remove_all(tmpl);
}

}  // namespace
