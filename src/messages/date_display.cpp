/*
 * Turns a raw Date header value into a short "7 May 2002" form, or into its cleaned text when no
 * date can be read from it. The value is first converted and cleaned (display_text.h), then split
 * into words by Words. Parse picks the day, month and year from those words in one of two orders,
 * and Format checks them against the calendar before writing them. Any failure on that path ends
 * in the fallback, which is the cleaned text trimmed, with runs of blanks reduced to one.
 */
#include "messages/date_display.h"
#include "base/ascii.h"

#include "messages/display_text.h"

#include <array>
#include <optional>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

// Indexed by month - 1; these are the only month spellings Format writes, whatever spelling the
// input used.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1-12 for a month name, its three-letter form or anything between
// ("sept"); 0 otherwise.
int MonthOf(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kFull = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    // Fewer than three letters is refused, because a prefix such as "ju" would otherwise match
    // June before July is ever tried.
    if (word.size() < 3) return 0;
    for (int m = 0; m < 12; ++m)
        if (word.size() <= kFull[m].size() && ascii::StartsWithNoCase(kFull[m], word)) return m + 1;
    return 0;
}

bool IsWeekday(std::string_view word) {
    static constexpr std::array<std::string_view, 7> kDays = {
        "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    if (word.size() < 3) return false;
    for (std::string_view d : kDays)
        if (word.size() <= d.size() && ascii::StartsWithNoCase(d, word)) return true;
    return false;
}

// Splits at blanks and commas, drops comments "( ... )"; a word is a run of
// digits or of letters, so "7May2002" and "Tue,7" still come apart.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    int depth = 0;
    std::size_t i = 0;
    // Sixteen words bound the work on a long value; Parse reads no word past the fifth.
    while (i < s.size() && words.size() < 16) {
        const char c = s[i];
        if (c == '(') { ++depth; ++i; continue; }
        if (c == ')') { if (depth > 0) --depth; ++i; continue; }
        if (depth > 0) { ++i; continue; }
        std::size_t j = i;
        // Digit runs keep their colons, so "10:00:00" stays one word that IsTime recognises. A
        // sign counts only when a digit follows, so "+0200" is a word and a lone "-" is skipped.
        if (ascii::IsDigit(c)) {
            while (j < s.size() && (ascii::IsDigit(s[j]) || s[j] == ':')) ++j;
        } else if (ascii::IsAlpha(c)) {
            while (j < s.size() && ascii::IsAlpha(s[j])) ++j;
        } else if ((c == '+' || c == '-') && i + 1 < s.size() && ascii::IsDigit(s[i + 1])) {
            j = i + 1;
            while (j < s.size() && ascii::IsDigit(s[j])) ++j;
        } else {
            ++i;
            continue;
        }
        words.push_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

std::optional<int> Number(std::string_view w, std::size_t maxDigits) {
    if (w.empty() || w.size() > maxDigits) return std::nullopt;
    int n = 0;
    for (char c : w) {
        if (!ascii::IsDigit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// RFC 5322's obsolete years: two digits are 19xx from 50 on, 20xx below;
// three digits are counted from 1900.
std::optional<int> Year(std::string_view w) {
    auto n = Number(w, 4);
    if (!n) return std::nullopt;
    // "02" gives 2002, "50" gives 1950 and "102" gives 2002. A one-digit year passes Number but
    // matches no size here, so the date is refused.
    if (w.size() == 2) return *n < 50 ? 2000 + *n : 1900 + *n;
    if (w.size() == 3) return 1900 + *n;
    if (w.size() == 4) return *n;
    return std::nullopt;
}

bool IsTime(std::string_view w) { return w.find(':') != std::string_view::npos; }

int DaysIn(int month, int year) {
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For example, 2000 has a 29 February but 1900 does not.
    if (month == 2 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 28;
    return kDays[month - 1];
}

std::optional<std::string> Format(std::optional<int> day, int month, std::optional<int> year) {
    if (!day || !year || month < 1 || month > 12) return std::nullopt;
    // An impossible day such as "31 Apr 2002" makes the parse fail, so the raw text is shown
    // rather than a wrong date.
    if (*day < 1 || *day > DaysIn(month, *year)) return std::nullopt;
    return std::to_string(*day) + " " + std::string(kMonths[month - 1]) + " " +
           std::to_string(*year);
}

std::optional<std::string> Parse(std::string_view text) {
    std::vector<std::string_view> w = Words(text);
    std::size_t i = 0;
    // A weekday is skipped only in the first position, and at least three words must remain after
    // it.
    if (i < w.size() && ascii::IsAlpha(w[i][0]) && IsWeekday(w[i])) ++i;
    if (w.size() < i + 3) return std::nullopt;
    // day month year
    if (ascii::IsDigit(w[i][0])) {
        const int month = MonthOf(w[i + 1]);
        if (month == 0) return std::nullopt;
        return Format(Number(w[i], 2), month, Year(w[i + 2]));
    }
    // month day [time] year
    const int month = MonthOf(w[i]);
    if (month == 0) return std::nullopt;
    // For the asctime form "Tue May  7 10:00:00 2002" the time word stands where the year would
    // be, so the year is taken from the word after it.
    std::size_t y = i + 2;
    if (y < w.size() && IsTime(w[y])) ++y;
    if (y >= w.size()) return std::nullopt;
    return Format(Number(w[i + 1], 2), month, Year(w[y]));
}

}  // namespace

std::string DateForDisplay(std::string_view raw) {
    // Cleaning first unfolds the value and drops anything a date cannot
    // hold; the parse then reads plain ASCII words.
    std::string text = CleanForDisplay(RawBytesToUtf8(raw), false);
    if (auto day = Parse(text)) return *day;
    // A value that is empty or all blanks gives "".
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    std::size_t e = text.find_last_not_of(' ');
    std::string trimmed = text.substr(b, e - b + 1);
    // Runs of blanks from folding shrink to one.
    std::string out;
    for (char c : trimmed)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

}  // namespace quillmere::messages
