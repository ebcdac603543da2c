#pragma once
// Columns of the account sheet.

namespace AccountCol {
constexpr int Check = 1;
constexpr int Name = 2;
constexpr int Host = 3;
constexpr int User = 4;
constexpr int Email = 5;
constexpr int Password = 6;
constexpr int Info = 7;
constexpr int Remark = 8;
constexpr int Count = 8;
// Checking, counting and saving run over rows 1 to kCapacity.
constexpr int kCapacity = 20;
}  // namespace AccountCol
