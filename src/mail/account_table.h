#pragma once
// The Account window's table: the account rows, the password store kept
// apart from the sheet (which shows asterisks), and the operations on them.

#include <array>
#include <string>
#include <vector>

#include "controls/sheet.h"
#include "mail/account_columns.h"

class CAppCore;

// Passwords are stored in the account file scrambled, character by
// character, over this 62-character alphabet.
std::string ScramblePassword(const std::string& plain);
std::string UnscramblePassword(const std::string& scrambled);

// One entry of a popup menu built at run time: a command id and its text,
// or a separator (id 0, empty text).
struct SMenuEntry {
    int id = 0;
    std::string text;
    bool IsSeparator() const { return id == 0; }
};

class CAccountTable {
public:
    explicit CAccountTable(CAppCore& app);

    CSheet sheet;
    std::array<std::string, AccountCol::kCapacity + 1> passwords;  // [1..20]
    std::string statusLine = "Account Window";
    int currentRow = 0;
    int currentCol = 0;
    bool allMarkedToggle = false;
    bool clearedToggle = false;
    bool accountsChanged = false;
    std::string ClearButtonCaption() const { return clearedToggle ? "Restore" : "Clear"; }

    // The current account, filled by ValidateAccount.
    struct SCurrentAccount {
        std::string host, user, email, password, name;
    } current;

    void LoadAccounts(const std::string& path);
    bool SaveAccounts(const std::string& path);
    void OnSaveAccounts();
    void OnLoadAccounts();
    void OnAll();
    void UpdateAccountTotal();
    void OnClearRestore();
    void OnAccountCellClicked(int row, int col);
    // `text` is the edited text; the sheet stores it after the call (the
    // password column's text is replaced by asterisks here).
    void OnAccountEditEnded(std::string& text, bool& cancel);
    // The popup of a right-click in column 1; empty when no menu shows.
    std::vector<SMenuEntry> OnAccountRightClick(int row, int col);
    void OnAccountCommand(int id);

    // The account's label: its Name cell, or its User cell when the name is
    // empty.
    std::string AccountLabel(int row) const;

private:
    CAppCore& app_;
};
