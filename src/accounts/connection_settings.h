#pragma once
// How an account connects: host, port, encryption and the certificate the
// user chose to trust, worked out from the account row's cells.
//
// The Host cell holds "host", "host:port", "[v6 literal]", "[v6 literal]:port"
// or a bare IPv6 literal (taken whole). The Security cell holds one of the
// texts of SecurityText(). When it is empty (an account typed in and not
// saved yet), the port decides: no port or 995 gives TLS, 110 gives
// STARTTLS, any other port TLS as well: nothing goes out in plain text
// unless the user chose it. Without a port in the Host cell, TLS connects to
// 995 and the other two to 110.
//
// Account files written before this setting existed have no Security cell;
// the account table marks their accounts "None (plain text)" when it loads
// them, so they connect as they always did (see CAccountTable::LoadAccounts).

#include <optional>
#include <string>
#include <string_view>
#include "accounts/layer.h"

namespace quillmere::accounts {

// The protocol an account speaks. Account files written before IMAP
// accounts existed have no Protocol cell: their accounts speak POP3.
enum class EProtocol { Pop3, Imap };

// What cleaning an IMAP account does with the messages marked for deletion.
enum class EJunkAction {
    MoveToJunk,   // moved into the junk folder, where the user can still find them
    Delete,       // flagged \Deleted and expunged: gone
};

enum class ESecurity {
    Tls,        // TLS from the first byte (POP3S, port 995)
    StartTls,   // plain connection, then STLS; refused when the server does not offer it
    None,       // plain text: the password crosses the network readable
};

struct SConnectionSettings {
    std::string host;   // without brackets or port
    int port = 0;       // 1 to 65535
    ESecurity security = ESecurity::Tls;
    // The certificate trusted for this account ("sha256:" + 64 lower-case hex
    // digits, CCertificateFingerprint's stored form), or "" for none. Set
    // only with TLS or STARTTLS.
    std::string pinnedFingerprint;
    EProtocol protocol = EProtocol::Pop3;

    bool Encrypted() const { return security != ESecurity::None; }
};

inline constexpr int kPop3Port = 110;
inline constexpr int kPop3sPort = 995;
inline constexpr int kImapPort = 143;
inline constexpr int kImapsPort = 993;

// The Protocol cell's texts: "POP3", "IMAP".
const char* ProtocolText(EProtocol protocol);
// A Protocol cell or a command-line word ("pop3", "imap"), in any case,
// blanks around ignored. Nothing for anything else.
std::optional<EProtocol> ParseProtocol(std::string_view text);
// The protocol a standard port stands for: 993 and 143 IMAP, 995 and 110
// POP3; nothing for any other port (or 0, no port).
std::optional<EProtocol> ProtocolForPort(int port);
// The Junk Action cell's texts: "Move to Junk", "Delete".
const char* JunkActionText(EJunkAction action);
// A Junk Action cell or a command-line word ("move", "delete"), in any
// case, blanks around ignored. Nothing for anything else.
std::optional<EJunkAction> ParseJunkAction(std::string_view text);
// The folder an IMAP account is checked in when its Folder cell is empty.
inline constexpr const char* kDefaultImapFolder = "INBOX";

// The Security cell's texts: "TLS", "STARTTLS", "None (plain text)".
const char* SecurityText(ESecurity security);
// A Security cell or a command-line word: the cell texts and "tls",
// "starttls", "none", in any case, blanks around ignored. Nothing for
// anything else.
std::optional<ESecurity> ParseSecurity(std::string_view text);
// The port a security setting uses when the Host cell names none: 995 or
// 110 for POP3, 993 or 143 for IMAP.
int DefaultPort(ESecurity security, EProtocol protocol = EProtocol::Pop3);
// The security an account gets when the user chose none: STARTTLS on the
// protocol's plain port (110 for POP3, 143 for IMAP), where the server
// expects it, else TLS. `port` 0 stands for no port.
ESecurity SecurityForPort(int port, EProtocol protocol = EProtocol::Pop3);

// Splits a Host cell. `port` is 0 when the cell names none. False, and both
// untouched, when the host is empty or the port not a number from 1 to
// 65535.
bool SplitHostCell(const std::string& cell, std::string& host, int& port);
// `host` and `port` written back as a Host cell ("[...]" around an IPv6
// literal with a port); port 0 writes the host alone.
std::string JoinHostCell(const std::string& host, int port);

// The stored form of a fingerprint typed into the Certificate cell:
// "sha256:" then 64 hex digits, or 32 pairs of them separated by colons, any
// case, blanks around ignored (CFingerprint::Parse). Nothing for anything
// else.
std::optional<std::string> PinFromText(std::string_view text);

// The connection of an account row from its cells. An empty Security cell
// lets the port decide; a text that is none of the settings counts as TLS,
// never as plain text. A Certificate cell that is no fingerprint is ignored
// (the system's trust decides). Nothing when the Host cell is unusable.
// `protocol` chooses the default ports.
std::optional<SConnectionSettings> ResolveConnection(const std::string& hostCell,
                                                     const std::string& securityCell,
                                                     const std::string& certificateCell,
                                                     EProtocol protocol = EProtocol::Pop3);

}  // namespace quillmere::accounts
