// The manual page quillmere-cli(1) and `quillmere-cli --help` name the same
// commands, options and exit statuses, so neither can fall behind the other;
// the bash completion offers every command and option.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Names = std::set<std::string>;

// Words that are options: "-o", "--dry-run"; cut out of "[--band", "(--x:" and
// "--dir=DIR". Hyphenated words ("account-set", "LOW-HIGH") are not options.
Names OptionsIn(const std::string& text) {
    Names options;
    std::string word;
    auto finish = [&] {
        const std::size_t dashes = word.find_first_not_of('-');
        if ((dashes == 1 || dashes == 2) && word[dashes] >= 'a' && word[dashes] <= 'z')
            options.insert(word.substr(0, word.find('=')));
        word.clear();
    };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '=')
            word += c;
        else
            finish();
    }
    finish();
    return options;
}

// The manual's text with its font changes taken out and "\-" read as "-".
std::string Plain(std::string line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == 'f' && i + 2 < line.size()) {
                i += 2;
                continue;
            }
            if (line[i + 1] == '-') {
                out += '-';
                ++i;
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

std::string FirstWord(const std::string& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    return line.substr(start, line.find(' ', start) - start);
}

struct SManual {
    Names commands, options, statuses;
};

// Commands: the first word of each tagged paragraph of COMMANDS; exit
// statuses: those of EXIT STATUS; options: every option written in the
// SYNOPSIS, OPTIONS and COMMANDS sections (the examples may show other
// programs' options).
SManual ReadManual(const std::string& text) {
    SManual manual;
    std::string section;
    bool tagLine = false;
    for (const std::string& raw : SplitText(text, '\n')) {
        if (raw.rfind(".SH ", 0) == 0) {
            section = raw.substr(4);
            continue;
        }
        const bool tagged = tagLine;
        tagLine = raw == ".TP";
        std::string line = Plain(raw);
        if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) line = line.substr(3);
        if (line.empty() || line[0] == '.') continue;
        if (tagged && section == "COMMANDS") manual.commands.insert(FirstWord(line));
        if (tagged && section == "EXIT STATUS") manual.statuses.insert(FirstWord(line));
        if (section == "SYNOPSIS" || section == "OPTIONS" || section == "COMMANDS") {
            const Names found = OptionsIn(line);
            manual.options.insert(found.begin(), found.end());
        }
    }
    return manual;
}

// Commands: the first word of every line indented by two blanks under
// "commands:"; statuses: the numbers that start the lines of "exit status:".
SManual ReadHelp(const std::string& text) {
    SManual help;
    std::string part;
    for (const std::string& line : SplitText(text, '\n')) {
        if (line == "commands:") part = "commands";
        else if (line.rfind("exit status:", 0) == 0) part = "status";
        if (part == "commands" && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ')
            help.commands.insert(FirstWord(line));
        if (part == "status") {
            std::string rest = line;
            if (rest.rfind("exit status:", 0) == 0) rest = rest.substr(12);
            std::string number;
            for (char c : rest) {
                if (c >= '0' && c <= '9') {
                    number += c;
                    continue;
                }
                // A status is a number followed by its meaning.
                if (!number.empty() && c == ' ') help.statuses.insert(number);
                number.clear();
            }
        }
    }
    help.options = OptionsIn(text);
    return help;
}

class CliManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-manual-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const SCliRun run = RunCli(tmpl, {"--help"});
        std::filesystem::remove_all(tmpl);
        ASSERT_EQ(run.status, 0) << run.err;
        helpText_ = run.out;
        help_ = ReadHelp(run.out);
        // A reader that found nothing would make the comparisons empty.
        ASSERT_GE(help_.commands.size(), 20u) << run.out;
        ASSERT_TRUE(help_.options.count("--dry-run") && help_.options.count("-o")) << run.out;
        ASSERT_TRUE(help_.statuses.count("75")) << run.out;
    }
    std::string helpText_;
    SManual help_;
};

}  // namespace

TEST_F(CliManualTest, ManualAndHelpListTheSameCommandsOptionsAndStatuses) {

    std::string page;
    ASSERT_TRUE(ReadWholeFile(std::string(QM_SOURCE_DIR) + "/docs/man/quillmere-cli.1", page));
    const SManual manual = ReadManual(page);
    EXPECT_EQ(manual.commands, help_.commands);
    EXPECT_EQ(manual.options, help_.options);
    EXPECT_EQ(manual.statuses, help_.statuses);
}

TEST_F(CliManualTest, CompletionOffersEveryCommandAndOption) {
    std::string script;
    ASSERT_TRUE(ReadWholeFile(std::string(QM_SOURCE_DIR) + "/resources/completion/quillmere-cli", script));
    const std::size_t start = script.find("commands=\"");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = script.find('"', start + 10);
    Names offered;
    std::string word;
    for (char c : script.substr(start + 10, end - start - 10) + " ") {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) offered.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    EXPECT_EQ(offered, help_.commands);
    const Names options = OptionsIn(script);
    for (const std::string& option : help_.options) EXPECT_TRUE(options.count(option)) << option;
}
