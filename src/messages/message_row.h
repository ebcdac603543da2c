#pragma once
// The message row: one row of the Header window's sheet, and the status
// words of its first column.

#include <cstdint>
#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

namespace MessageCol {
constexpr int Status = 1;
constexpr int From = 2;
constexpr int Subject = 3;
constexpr int Size = 4;
constexpr int Date = 5;
constexpr int ToCc = 6;
constexpr int ReturnPath = 7;
constexpr int For = 8;
constexpr int Uid = 9;
constexpr int NRow = 10;
constexpr int Count = 10;
}  // namespace MessageCol

struct SMessageColumn {
    const char* heading;
    int width;
};

// Headings and widths of the ten columns, in column order.
inline constexpr SMessageColumn kMessageColumns[MessageCol::Count] = {
    {"Status", 1800}, {"From", 8600},        {"Subject", 10500}, {"Size", 1900},
    {"Date", 2600},   {"To, Cc", 6000},      {"Return-Path", 10000},
    {"For", 2700},    {"UID", 1500},         {"nROW", 4000},
};

// Status tests compare prefixes: "SPAM" and "SPAM*" are marked for deletion,
// "Keep" and "Keep*" are kept, "Deleted" and "Deleted*" are gone.
inline bool IsSpamStatus(std::string_view s) { return s.substr(0, 4) == "SPAM"; }
inline bool IsKeepStatus(std::string_view s) { return s.substr(0, 4) == "Keep"; }
inline bool IsDeletedStatus(std::string_view s) { return s.substr(0, 7) == "Deleted"; }
// The review band's word: the learned method was unsure of the message. It
// is the identifier's own mark (Identify scores the message again) and no
// deletion takes it.
inline constexpr std::string_view kReviewStatus = "Unsure*";
inline bool IsReviewStatus(std::string_view s) { return s == kReviewStatus; }
// Its colour in the grid (0x00BBGGRR, as CSheet::Rgb(176, 96, 0)): a dark
// amber that reads on white (4.6:1) and is neither the red of a mark to
// delete nor the blue of one to keep.
inline constexpr std::uint32_t kReviewStatusColour = 176u | (96u << 8) | (0u << 16);

}  // namespace quillmere::messages
