#include "core/mail_client.h"

#include "core/app_core.h"
#include "accounts/account_columns.h"
#include "messages/message_row.h"

namespace {

const std::string kNoUid = "0";

bool StartsWithCheck(const std::string& cell) { return cell.compare(0, 5, "check") == 0; }

// A cell holding a byte below the blank (a line break above all) would let
// the cell's text end our command early and start one of its own.
bool HoldsControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The lines of a UIDL listing after its first (status) line, as
// (message number, id) pairs; the final "." line and anything that is not
// "number blank id" are passed over.
template <typename Visit>
void ForEachUidLine(const std::string& listing, Visit visit) {
    std::size_t pos = listing.find('\n');
    while (pos != std::string::npos && pos + 1 < listing.size()) {
        const std::size_t start = pos + 1;
        std::size_t end = listing.find('\n', start);
        const std::size_t next = end;
        if (end == std::string::npos) end = listing.size();
        std::size_t stop = end;
        if (stop > start && listing[stop - 1] == '\r') --stop;
        std::size_t i = start;
        long number = 0;
        bool digits = false;
        while (i < stop && listing[i] >= '0' && listing[i] <= '9' && number < 1000000000L) {
            number = number * 10 + (listing[i] - '0');
            digits = true;
            ++i;
        }
        if (digits && i < stop && listing[i] == ' ') {
            while (i < stop && listing[i] == ' ') ++i;
            std::size_t idEnd = stop;
            while (idEnd > i && listing[idEnd - 1] == ' ') --idEnd;
            if (idEnd > i && !visit(number, listing.substr(i, idEnd - i))) return;
        }
        pos = next;
    }
}

}  // namespace

CMailClient::CMailClient(CAppCore& app) : app_(app), socket_(std::make_unique<CPopSocket>()) {
    socket_->SetPump([this] { return app_.ui.PumpOne(); });
    socket_->SetStopFlag(&app_.ctx.stopFlag);
}

CMailClient::~CMailClient() = default;

void CMailClient::SetReplyTimeout(std::chrono::milliseconds timeout) {
    socket_->SetTimeout(timeout);
}

bool CMailClient::RefuseIfBusy() {
    if (!Busy()) return false;
    SetAccountStatus(kBusyText);
    return true;
}

void CMailClient::InfoMessage(const std::string& text) {
    if (row_ >= 1) app_.accounts.sheet.SetCellText(row_, AccountCol::Info, text);
    app_.ui.Repaint(EPane::Accounts);
}

void CMailClient::SetAccountStatus(const std::string& text) {
    app_.accounts.statusLine = text;
    app_.ui.Repaint(EPane::Accounts);
}

void CMailClient::ReadReplyLine(const SReply& reply) {
    app_.accounts.statusLine = reply.line;
    if (inLogIn_ && row_ >= 1) app_.accounts.sheet.SetCellText(row_, AccountCol::Info, reply.line);
    app_.ui.Repaint(EPane::Accounts);
}

void CMailClient::ReportConnectionFailure() {
    std::string why = socket_->LastError();
    if (lastWait_ == EWait::TimedOut)
        why += " in " + std::to_string(socket_->Timeout().count() / 1000) + " seconds";
    if (why.empty()) why = "Connection lost";
    socket_->Close();
    const auto& account = app_.accounts.current;
    InfoMessage("Error - " + why);
    SetAccountStatus("Error: " + account.name + " - " + why + " - Host: " + account.host);
}

void CMailClient::Lower(std::string& text) const {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool CMailClient::SendCommand(const std::string& command) {
    if (socket_->Send(command)) return true;
    lastWait_ = EWait::Closed;   // closed by Send, LastError() says why
    return false;
}

bool CMailClient::WaitReply(SReply& reply) {
    lastWait_ = socket_->WaitStatus(reply);
    return lastWait_ == EWait::Ok;
}

// --- validation and log-in ------------------------------------------------------

bool CMailClient::ValidateAccount(int row) {
    auto& sheet = app_.accounts.sheet;
    auto& account = app_.accounts.current;
    if (row < 1 || row > AccountCol::kCapacity) {
        row_ = 0;
        return false;
    }
    row_ = row;
    int errors = 0;
    InfoMessage("Checking this account...");

    auto take = [&](int col, const char* prompt, std::string* into) {
        const std::string cell = sheet.CellText(row, col);
        if (cell.empty() || cell == prompt) {
            sheet.SetCellText(row, col, prompt);
            ++errors;
        } else if (into) {
            *into = cell;
        }
    };
    take(AccountCol::Host, "Enter Host name!!!", &account.host);
    take(AccountCol::User, "Enter User name!!!", &account.user);
    take(AccountCol::Email, "Enter Email Address!!!", &account.email);
    take(AccountCol::Password, "Enter PassWord!!!", nullptr);
    if (errors > 0) {
        InfoMessage("Error!!!");
        return false;
    }
    const std::string& password = app_.accounts.passwords[static_cast<std::size_t>(row)];
    if (HoldsControlByte(account.host) || HoldsControlByte(account.user) ||
        HoldsControlByte(password)) {
        SetAccountStatus("Error - Host, User and PassWord may not hold line breaks or tabs");
        InfoMessage("Error!!!");
        return false;
    }
    account.password = password;
    account.name = sheet.CellText(row, AccountCol::Name);
    if (account.name.empty()) account.name = account.user;
    return true;
}

bool CMailClient::LogInWaitFailed() {
    if (lastWait_ == EWait::Stopped) {
        socket_->Close();
        InfoMessage("Stopped by user");
        return false;
    }
    if (lastWait_ == EWait::ConnectFailed) {
        socket_->Close();
        const auto& account = app_.accounts.current;
        SetAccountStatus("Error: " + account.name + " - Not able to connect to Host: " +
                         account.host);
        return false;
    }
    ReportConnectionFailure();
    return false;
}

bool CMailClient::LogIn(int row, bool withUidl) {
    // Only the log-in's own replies go into the Info cell.
    struct SInLogIn {
        bool& flag;
        explicit SInLogIn(bool& f) : flag(f) { flag = true; }
        ~SInLogIn() { flag = false; }
    } inLogIn(inLogIn_);

    auto& account = app_.accounts.current;
    row_ = row;
    uidlListing.clear();
    InfoMessage("Logging in...");

    std::string host;
    int port = CPopSocket::kDefaultPort;
    if (!CPopSocket::ParseHostPort(account.host, host, port) || !socket_->Lookup(host, port)) {
        InfoMessage("Error - Could not find Host or not connected");
        app_.ui.MessageBox("Error - Could not find Host: " + account.host +
                               ". Please check the line and try again.\r\n\r\n"
                               "You may have to run the Dailer manually.",
                           EButtons::Ok, EIcon::Error);
        socket_->Close();
        app_.accounts.sheet.SetCellText(row, AccountCol::Check, "check");
        app_.ui.Repaint(EPane::Accounts);
        return false;
    }
    InfoMessage("Found host...");
    InfoMessage("Creating connection...");
    InfoMessage("Connecting...");
    if (!socket_->Connect()) {
        lastWait_ = EWait::ConnectFailed;
        return LogInWaitFailed();
    }

    InfoMessage("Waiting...Click Stop to abort");
    SReply reply;
    lastWait_ = socket_->WaitGreeting(reply);
    if (lastWait_ != EWait::Ok) return LogInWaitFailed();
    ReadReplyLine(reply);
    if (reply.IsErr()) {
        socket_->Close();
        app_.ui.MessageBox("Wrong PassWord - Please re-enter and try again.", EButtons::Ok,
                           EIcon::Error);
        return false;
    }

    InfoMessage("Sending User's info...");
    if (!SendCommand("USER " + account.user + "\n")) return LogInWaitFailed();
    if (!WaitReply(reply)) return LogInWaitFailed();
    ReadReplyLine(reply);
    if (reply.IsErr()) {
        socket_->Close();
        return false;
    }

    InfoMessage("Sending User's Password...");
    if (!SendCommand("PASS " + account.password + "\n")) return LogInWaitFailed();
    if (!WaitReply(reply)) return LogInWaitFailed();
    ReadReplyLine(reply);
    if (reply.IsErr()) {
        socket_->Close();
        return false;
    }
    if (!withUidl) return true;

    SetAccountStatus("Checking UIDL for: " + account.name + " on " + account.host +
                     ", Connected");
    if (!SendCommand("UIDL\n")) return LogInWaitFailed();
    if (!WaitReply(reply)) return LogInWaitFailed();
    // A server without UIDL refuses it; its messages are then listed with
    // the id "0", as when no listing is known.
    if (reply.IsErr()) return true;
    std::string body;
    bool cut = false;
    // Some 80 bytes a message: room for 800,000 messages, more than any
    // real mailbox holds, while a server that never ends its listing cannot
    // exhaust us.
    lastWait_ = socket_->WaitMultiLine(64u * 1024 * 1024, body, cut);
    if (lastWait_ != EWait::Ok) return LogInWaitFailed();
    uidlListing = reply.line + "\r\n" + body + ".\r\n";
    return true;
}

// --- the check loop -----------------------------------------------------------

bool CMailClient::CheckMarkedAccounts() {
    if (RefuseIfBusy()) return false;
    auto& accounts = app_.accounts;
    auto& headers = app_.headers;
    if (accounts.sheet.LastUsedRow() < 1) {
        app_.ui.MessageBox("The Account Window is empty - nothing to check.");
        return false;
    }
    CBusyScope busy(*this);
    app_.ctx.stopFlag = false;
    headers.messages.SetCounter(0);
    int marked = 0;
    int checked = 0;
    bool allOk = true;
    for (int row = 1; row <= AccountCol::kCapacity && !app_.ctx.stopFlag; ++row) {
        if (!StartsWithCheck(accounts.sheet.CellText(row, AccountCol::Check))) continue;
        ++marked;
        if (RetrieveHeaders(row)) {
            ++checked;
            continue;
        }
        allOk = false;
        accounts.sheet.SetCellText(row, AccountCol::Check, "check");
        app_.ui.Repaint(EPane::Accounts);
        SetAccountStatus("Ready.");
        break;
    }
    headers.currentRow = 1;
    if (marked == 0) {
        SetAccountStatus("No account selected - please click 'Check' or 'Check All' to select.");
    } else if (checked == 0) {
        SetAccountStatus(
            "No account has been checked - please enter account info and click 'Check' or "
            "'Check All' to select.");
    } else if (headers.previewBox && headers.RowCount() >= 1) {
        headers.ShowMessage(headers.MessageNumberOfRow(headers.currentRow));
    }
    headers.statusLine = "Total " + std::to_string(marked) + " accounts checked, " +
                         std::to_string(headers.RowCount()) + " mails";
    app_.ui.Repaint(EPane::Headers);
    if (app_.ctx.stopFlag) SetAccountStatus("Stop button pressed.");
    app_.ui.Repaint(EPane::Accounts);
    return allOk && marked > 0;
}

void CMailClient::CheckThisAccount(int row, int col) {
    if (col != AccountCol::Check) return;
    if (row < 1 || row > AccountCol::kCapacity) return;
    if (RefuseIfBusy()) return;
    CBusyScope busy(*this);
    auto& accounts = app_.accounts;
    auto& headers = app_.headers;
    accounts.sheet.SetCellText(row, AccountCol::Check, "checking");
    accounts.sheet.SelectRange(row, AccountCol::Check, row, AccountCol::Check);
    app_.ui.Repaint(EPane::Accounts);
    app_.ctx.stopFlag = false;
    if (!RetrieveHeaders(row)) {
        // Marked again, as the check loop does, rather than left reading
        // "checking" when nothing runs any more.
        accounts.sheet.SetCellText(row, AccountCol::Check, "check");
        if (app_.ctx.stopFlag) SetAccountStatus("Stop button pressed.");
        app_.ui.Repaint(EPane::Accounts);
        return;
    }
    if (headers.previewBox && headers.RowCount() >= 1)
        headers.ShowMessage(headers.MessageNumberOfRow(headers.currentRow));
    accounts.sheet.SetCellText(row, AccountCol::Check, "checked");
    if (app_.ctx.stopFlag) SetAccountStatus("Stop button pressed.");
    app_.ui.Repaint(EPane::Accounts);
}

// --- retrieval ------------------------------------------------------------------

bool CMailClient::RequestStat() {
    mailCount = 0;
    if (!SendCommand("STAT\n")) {
        ReportConnectionFailure();
        return false;
    }
    SReply reply;
    if (!WaitReply(reply)) {
        if (lastWait_ != EWait::Stopped) ReportConnectionFailure();
        return false;
    }
    ReadReplyLine(reply);
    InfoMessage(reply.line);
    if (!reply.IsOk() || reply.line.compare(0, 2, "OK") != 0) return false;

    const std::string rest = reply.line.size() > 3 ? reply.line.substr(3) : std::string();
    std::size_t i = 0;
    long count = 0;
    // More than a billion messages is no mailbox; a longer number is cut
    // rather than overflowing.
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        if (count < 1000000000L) count = count * 10 + (rest[i] - '0');
        ++i;
    }
    mailCount = count;
    // "OK 2 320" reads "OK 2 messages, size 320" in the Info cell.
    const std::size_t blank = reply.line.find(' ', 3 + i);
    if (blank != std::string::npos) {
        std::string countLine = reply.line;
        countLine.insert(blank + 1, "messages, size ");
        InfoMessage(countLine);
    }
    return true;
}

bool CMailClient::WaitTopReply(std::string& text) {
    text.clear();
    topRefused_ = false;
    SReply reply;
    if (!WaitReply(reply)) {
        if (lastWait_ != EWait::Stopped) ReportConnectionFailure();
        return false;
    }
    if (reply.IsErr()) {
        topRefused_ = true;
        text = "-" + reply.line;
        Lower(text);
        return true;
    }
    text = "+" + reply.line + "\r\n";
    if (text.size() > kStoredTextCap) text.resize(kStoredTextCap);
    std::string body;
    bool cut = false;
    lastWait_ = socket_->WaitMultiLine(kStoredTextCap - text.size(), body, cut);
    if (lastWait_ != EWait::Ok) {
        text.clear();
        if (lastWait_ != EWait::Stopped) ReportConnectionFailure();
        return false;
    }
    text += body;
    Lower(text);
    return true;
}

bool CMailClient::RetrieveTop(long n, int lines, std::string& text) {
    text.clear();
    if (!SendCommand("TOP " + std::to_string(n) + " " + std::to_string(lines) + "\n")) {
        ReportConnectionFailure();
        return false;
    }
    return WaitTopReply(text);
}

bool CMailClient::RetrieveHeaders(int row) {
    auto& accounts = app_.accounts;
    auto& headers = app_.headers;
    if (!ValidateAccount(row)) {
        InfoMessage("Error - please re-enter");
        app_.ui.Repaint(EPane::Headers);
        return false;
    }
    // A password typed since the last save reaches the file before the
    // server sees it.
    if (accounts.accountsChanged)
        accounts.SaveAccounts(app_.ctx.folder.WorkingPath(SWorkingFiles::kAccount));

    const auto& account = accounts.current;
    const std::string name = account.name;
    SetAccountStatus("Checking emails for: " + name + " on " + account.host);
    accounts.sheet.SetCellText(row, AccountCol::Check, "checking");
    InfoMessage("Waiting...");

    if (!LogIn(row, true)) return false;

    SetAccountStatus("Received UIDL, send STAT...");
    mailCount = 0;
    const bool statOk = RequestStat();
    if (!statOk && lastWait_ != EWait::Ok && lastWait_ != EWait::Stopped) {
        // The connection broke: reported and closed by RequestStat.
        return false;
    }

    long handed = 0;
    bool failed = false;
    if (statOk) {
        if (mailCount < 1) {
            SetAccountStatus(name + " - You do not have any mail.");
        } else {
            SetAccountStatus(name + " - You have " + std::to_string(mailCount) + " mails");
        }
        const int lines = app_.ctx.topLineCount < 0 ? 0 : app_.ctx.topLineCount;
        const std::unordered_map<long, std::string> uids = UidMap();
        for (long i = 1; i <= mailCount; ++i) {
            if (app_.ctx.stopFlag) break;
            std::string text;
            if (!RetrieveTop(i, lines, text)) {
                // Stop: the message being waited for is not listed, since
                // nothing of it (or only a part) has come. Anything else
                // has been reported.
                failed = lastWait_ != EWait::Stopped;
                break;
            }
            if (topRefused_) {
                // Gone since STAT (another session deleted it): nothing to
                // list, and the server's line says why.
                app_.accounts.statusLine = text;
                app_.ui.Repaint(EPane::Accounts);
                continue;
            }
            const auto uid = uids.find(i);
            headers.AddRetrievedMessage(name, uid == uids.end() ? kNoUid : uid->second, text);
            ++handed;
            headers.statusLine = name + ": Retrieving " + std::to_string(i) + " of " +
                                 std::to_string(mailCount) +
                                 " mails - Scroll to see and click to view";
            app_.ui.Repaint(EPane::Headers);
        }
    }

    // A check only reads, so the connection is closed without QUIT: a
    // server enters its update state only on QUIT, and nothing of the
    // mailbox can change.
    socket_->Close();
    headers.headersChanged = true;
    accounts.sheet.SetCellText(row, AccountCol::Check, "checked");
    app_.ui.Repaint(EPane::Accounts);

    const std::string retrieved = name + " - Retrieved " + std::to_string(handed) + " of " +
                                  std::to_string(mailCount) + " mails";
    if (failed) {
        headers.statusLine = retrieved + ", " + socket_->LastError();
        app_.ui.Repaint(EPane::Headers);
        return false;
    }
    if (app_.ctx.stopFlag) {
        headers.statusLine = retrieved + ", Stopped by user";
        app_.ui.Repaint(EPane::Headers);
        return false;
    }
    if (mailCount < 1) {
        SetAccountStatus(name + " - You do not have any mail.");
        return true;
    }
    headers.statusLine = retrieved;
    app_.ui.Repaint(EPane::Headers);
    return true;
}

// --- the UIDL listing -------------------------------------------------------------

std::string CMailClient::UidOfMessage(long n) const {
    std::string uid = "0";
    ForEachUidLine(uidlListing, [&](long number, const std::string& id) {
        if (number != n) return true;
        uid = id;
        return false;
    });
    return uid;
}

long CMailClient::MessageOfUid(const std::string& uid) const {
    long found = 0;
    if (uid.empty() || uid == "0") return 0;
    ForEachUidLine(uidlListing, [&](long number, const std::string& id) {
        if (id != uid) return true;
        found = number;
        return false;
    });
    return found;
}

std::unordered_map<long, std::string> CMailClient::UidMap() const {
    // Held by number rather than in a vector indexed by it: the numbers are
    // the server's, and one huge number must not make us allocate for it.
    std::unordered_map<long, std::string> uids;
    ForEachUidLine(uidlListing, [&](long number, const std::string& id) {
        uids.emplace(number, id);   // the first line of a number counts, as in UidOfMessage
        return true;
    });
    return uids;
}
