/*
 * Checks two things in the diagnostics code: DiagnosticText, which ends a message with exactly one
 * newline and, only for the journal, puts a syslog-style priority prefix before every line (3 for
 * errors, 4 for warnings, 6 for info); and StreamIsJournal, which matches a descriptor's device
 * and inode against a "dev:ino" string.
 */
#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include "support/layers.h"

namespace {

TEST(DiagnosticsTest, PrefixesEveryLineOnlyForTheJournal) {
    struct SCase {
        EDiagnostic level;
        const char* text;
        bool journal;
        const char* expected;
    };
    // A trailing newline is not doubled, and empty text still gives one prefixed line; outside the
    // journal the text is kept unchanged apart from a closing newline.
    const SCase cases[] = {
        {EDiagnostic::Error, "account Home: log-in refused", true, "<3>account Home: log-in refused\n"},
        {EDiagnostic::Warning, "two\nlines", true, "<4>two\n<4>lines\n"},
        {EDiagnostic::Info, "ends with newline\n", true, "<6>ends with newline\n"},
        {EDiagnostic::Info, "", true, "<6>\n"},
        {EDiagnostic::Error, "two\nlines", false, "two\nlines\n"},
        {EDiagnostic::Warning, "plain\n", false, "plain\n"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(DiagnosticText(c.level, c.text, c.journal), c.expected) << c.text;
}

TEST(DiagnosticsTest, TheJournalIsRecognisedByDeviceAndInode) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string dev = std::to_string(st.st_dev);
    // The expected string is built from the temporary file's own fstat values, so only that
    // descriptor can match.
    const std::string ino = std::to_string(st.st_ino);

    EXPECT_TRUE(StreamIsJournal(fd, (dev + ":" + ino).c_str()));
    // Each value is wrong by one field, incomplete, has trailing characters, is negative, or
    // overflows; none of them may match.
    const std::string others[] = {dev + ":" + std::to_string(st.st_ino + 1),
                                  std::to_string(st.st_dev + 1) + ":" + ino,
                                  "", ":", dev, dev + ":", dev + ":" + ino + "x",
                                  "-1:" + ino, "99999999999999999999999:1"};
    for (const std::string& value : others) EXPECT_FALSE(StreamIsJournal(fd, value.c_str())) << value;
    // A null string counts as no journal.
    EXPECT_FALSE(StreamIsJournal(fd, nullptr));
    std::fclose(file);
}

}  // namespace
