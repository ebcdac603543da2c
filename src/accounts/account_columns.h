#pragma once
// Columns of the account sheet.
//
// Columns 1 to 8 are those of every account file; Security and Certificate
// came later, then the three columns of where the password lives. Files without them still load (see CAccountTable::LoadAccounts),
// and a program that knows only the first eight keeps the others as it keeps
// any cell it does not use, so files written now load there as well. The
// account id came last of all.

#include "accounts/layer.h"

namespace quillmere::accounts {

namespace AccountCol {
constexpr int Check = 1;
constexpr int Name = 2;
constexpr int Host = 3;
constexpr int User = 4;
constexpr int Email = 5;
constexpr int Password = 6;
constexpr int Info = 7;
constexpr int Remark = 8;
// How the account connects: a text of SecurityText() (connection_settings.h).
constexpr int Security = 9;
// The fingerprint of the certificate trusted for the account, or empty.
constexpr int Certificate = 10;
// Where the password lives: a word of PasswordStoreText() (password_store.h).
// Empty in files written before it existed: those passwords are in the file.
constexpr int PasswordStore = 11;
// The command printing the password, for the "command" store.
constexpr int PasswordCommand = 12;
// The command printing an OAuth2 access token, for the "oauth2" store.
constexpr int OAuth2Command = 13;
// The columns the window shows and names.
constexpr int Count = 13;
// The account's id (see SAccount::id, account.h): after the thirteen
// columns above, without a heading and never shown. Files written
// before it have none; their accounts get one when they are read
// (CAccountTable::LoadAccounts). A program that does not know it keeps it
// as it keeps any cell it does not use.
constexpr int Id = 14;
// How an IMAP account is reached and cleaned. A program that knows fewer
// columns keeps these cells as it keeps any it does not use.
// The protocol: a text of ProtocolText() (connection_settings.h). Empty in
// files written before IMAP accounts: those accounts speak POP3.
constexpr int Protocol = 15;
// The IMAP folder checked; empty: INBOX.
constexpr int Folder = 16;
// A text of JunkActionText(); empty: "Move to Junk".
constexpr int JunkAction = 17;
// The folder spam is moved to; empty: the one the server marks \Junk.
constexpr int JunkFolder = 18;
// The OAuth2 provider the account signs in with (oauth2_provider.h), or
// empty. When set, the account logs in with the access token of its
// sign-in, kept where its PassWord Store says (keyring, or the token file
// for "file"), never with a password.
constexpr int OAuth2Provider = 19;
// The last column the table uses.
constexpr int LastUsed = 19;
// Checking, counting and saving run over rows 1 to kCapacity.
constexpr int kCapacity = 20;
}  // namespace AccountCol

}  // namespace quillmere::accounts
