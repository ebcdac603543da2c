/*
 * Carries out the mailbox interface over an IMAP session. Log-in runs through the shared frame's
 * steps (connect, greet with optional STARTTLS, authenticate), followed by a read-only EXAMINE of
 * the account's folder and a listing of UIDs and sizes. Messages are numbered 1..n in folder
 * order, and messages_, ids_ and NumberOfUid translate between those numbers and UIDs for the
 * views, header fetches and whole-message copies. Delete and Sweep only collect UIDs in accepted_;
 * Commit carries them out after RemovalRefusal has checked capabilities, re-selected the folder
 * read-write and found the junk folder. FinishRemovals settles removals left pending by earlier
 * sessions, and the junk methods find, read and move a journalled message back out. Connection
 * failures go through Report or Fail, which close the session and keep the masked text that
 * FailureText returns.
 */
#include "mailbox/imap_mailbox.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string_view>
#include <map>
#include <sstream>

#include "base/ascii.h"
#include "mailbox/pop_mailbox.h"
#include "messages/message_identity.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

namespace {

// The text of a whole message (or a range of it) in a FETCH's data: the
// server writes "BODY[]" or "BODY[]<offset>" for what was asked as
// "BODY.PEEK[]..."; nullptr when the FETCH carries none (a flag change).
const SImapValue* ImapWholeBodyOf(const SImapValue& data) {
    // The compare is case-insensitive and covers only the first six characters, so a name with
    // more after the bracket, such as a range's "BODY[]<0>", still matches.
    constexpr std::string_view kName = "BODY[]";
    // Items alternate name and value, and the i + 1 bound skips a trailing name with no value.
    // Example: items [UID, 7, BODY[], "text"] are checked at i = 0 and i = 2, and the fourth item
    // is returned.
    for (std::size_t i = 0; i + 1 < data.items.size(); i += 2) {
        const SImapValue& name = data.items[i];
        if (name.kind != SImapValue::EKind::Atom || name.text.size() < kName.size()) continue;
        bool same = true;
        for (std::size_t c = 0; c < kName.size() && same; ++c)
            same = std::toupper(static_cast<unsigned char>(name.text[c])) == kName[c];
        // A matching name whose value is not a string is passed over, and the search goes on.
        if (same && data.items[i + 1].kind == SImapValue::EKind::String) return &data.items[i + 1];
    }
    return nullptr;
}

// The texts of a connection that cannot be made secure, in IMAP's words
// (after "Error - " in the Info cell and the status line).
constexpr const char* kImapNoStartTlsText =
    "The server does not offer STARTTLS (not in its CAPABILITY list), so the connection cannot "
    "be made secure; the password was not sent";
constexpr const char* kImapStartTlsRefusedText =
    "The server refused STARTTLS, so the connection cannot be made secure; the password was "
    "not sent";
constexpr const char* kImapLogInDisabledText =
    "The server does not allow a log-in on this connection (LOGINDISABLED); the password was "
    "not sent";
constexpr const char* kImapNoOAuth2Text =
    "The server offers no OAuth2 log-in (neither OAUTHBEARER nor XOAUTH2 in its CAPABILITY "
    "list); the token was not sent";

// The name of the folder made for spam where the server marks none.
constexpr const char* kMadeJunkFolder = "Junk";

}  // namespace

// --- log-in ----------------------------------------------------------------------

CImapMailbox::CImapMailbox(const SMailboxSetup& setup) : setup_(setup), frame_(setup_) {
    // Lets the session run the port's event pump while it waits; with no port set, nothing is
    // pumped.
    session_.SetPump([this] {
        if (setup_.port) setup_.port->Pump();
        return true;
    });
    // The session reads this stop test; SetStoppable decides whether it is heeded, and the steps
    // that must finish turn it off.
    session_.SetStopTest([this] { return StopPressed(); });
}

CImapMailbox::~CImapMailbox() = default;

// OpenFolder runs only when the log-in succeeds.
bool CImapMailbox::Open(const SAccount& account) { return LogIn(account) && OpenFolder(); }

bool CImapMailbox::LogIn(const SAccount& account) {
    // Resets the folder, listing, removal and error state before the frame drives the log-in, so
    // nothing of a previous account or folder carries over. junkFolder_ is cleared while junkCell_
    // is taken anew, so FindJunkFolder searches again.
    session_.Close();
    folder_ = account.folder;
    action_ = account.junkAction;
    junkCell_ = account.junkFolder;
    junkFolder_.clear();
    uidValidity_ = 0;
    messages_.clear();
    ids_ = SUidListing();
    listed_ = false;
    listingLeft_ = false;
    refusal_.reset();
    accepted_.clear();
    lastError_.clear();
    selected_ = false;
    // The silence timeout comes from the setup's bounds, and Stop is re-enabled at each log-in,
    // whatever an earlier call left.
    session_.SetTimeout(setup_.bounds.silence);
    session_.SetStoppable(true);
    // The frame runs the log-in through this object's Connect, Greet and Authenticate, since *this
    // is passed as the steps.
    return frame_.LogIn(account, *this);
}

// Logs in without opening a folder, lists the folders with their special-use marks, then closes.
// On failure out.why holds the reason and out.ok stays false.
SImapFolderChoice CImapMailbox::ListFolders(const SAccount& account) {
    SImapFolderChoice out;
    if (!LogIn(account)) {
        out.why = frame_.Failure().words;
        return out;
    }
    const SImapFolderList list = session_.ListSpecialUse();
    if (!list.Ok()) {
        out.why = "the server would not list its folders (" + frame_.Hide(list.text) + ")";
        // A failed status goes through Report; a refusal is recorded through Fail with the why
        // text.
        if (list.status == EImapStatus::Failed)
            Report(list);
        else
            Fail(out.why);
        return out;
    }
    // Closes before returning, so a listing never leaves a session open.
    Close();
    out.ok = true;
    out.folders = list.folders;
    // out.junk stays empty when no folder carries the junk special-use mark.
    if (const SImapFolder* junk = list.Junk()) out.junk = junk->display;
    return out;
}

ILogInSteps::EConnect CImapMailbox::Connect(const SConnectionSettings& connection) {
    // Drops any earlier connection and takes a fresh transport from the setup on each connect.
    session_.Close();
    session_.SetTransport(setup_.transports());
    STlsSettings tls;
    tls.pinnedFingerprint = connection.pinnedFingerprint;
    // Implicit TLS starts encrypted. Plain and STARTTLS both connect in the clear here, and
    // STARTTLS is upgraded later in Greet.
    const bool started = connection.security == ESecurity::Tls
                             ? session_.ConnectTls(connection.host, connection.port, tls)
                             : session_.Connect(connection.host, connection.port);
    if (started) return EConnect::Started;
    // An unknown host is told apart from other connection failures.
    return session_.HostNotFound() ? EConnect::HostNotFound : EConnect::Failed;
}

ILogInSteps::EStep CImapMailbox::Greet(const SConnectionSettings& connection) {
    // The greeting is read in every security mode; only StartTls goes on past it.
    SImapResult r = session_.Greeting();
    if (!r.Ok()) return LogInFailed(r);
    frame_.Reply(EServerReply::Greeting, EProtocol::Imap, r.text);
    if (connection.security != ESecurity::StartTls) return EStep::Done;
    // RFC 9051 section 11.1 and RFC 2595: the server must offer it and
    // agree; anything else ends here, never in plain text.
    frame_.Step(ELogInStep::Securing);
    // CAPABILITY is asked only when the greeting brought no list. Only a failed status ends the
    // step here; after a refusal, StartTls judges from what is known.
    if (session_.Capabilities().empty()) {
        r = session_.Capability();
        if (r.status == EImapStatus::Failed) return LogInFailed(r);
    }
    STlsSettings tls;
    tls.pinnedFingerprint = connection.pinnedFingerprint;
    r = session_.StartTls(connection.host, tls);
    // Every failure of STARTTLS ends the log-in before a credential is sent. Refusal, absence from
    // the capabilities and injection each get their own text; other faults go through LogInFailed.
    if (!r.Ok()) {
        if (r.Refused()) return Insecure(std::string(kImapStartTlsRefusedText) + " (" + r.text + ")");
        if (r.fault == EImapFault::NotOffered) return Insecure(kImapNoStartTlsText);
        if (r.fault == EImapFault::Injection) return Insecure(CPopMailbox::kInjectionText);
        return LogInFailed(r);
    }
    return EStep::Done;
}

ILogInSteps::EStep CImapMailbox::Authenticate(const SCredentialResult& credentials,
                                              const SConnectionSettings& connection) {
    // A PREAUTH greeting means the user is already logged in, so no credential is sent.
    if (session_.PreAuthenticated()) return EStep::Done;
    SImapResult r;
    if (session_.Capabilities().empty()) {
        r = session_.Capability();
        if (r.status == EImapStatus::Failed) return LogInFailed(r);
    }
    const std::string& user = frame_.Account().user;
    const bool token = credentials.kind == ECredentialKind::OAuth2Token;
    // The step shown names OAuth2 for a token log-in and adds nothing for a password.
    frame_.Step(ELogInStep::SendingUser, token ? "OAuth2" : "");
    r = token ? session_.LogInWithToken(user, credentials.secret, connection.host, connection.port)
              : session_.LogIn(user, credentials.secret);
    if (r.Ok()) {
        frame_.Reply(EServerReply::LogIn, EProtocol::Imap, r.text);
        return EStep::Done;
    }
    if (r.Refused()) {
        // The server's words are joined by any challenge text. lastError_ keeps the form with
        // secrets masked by Hide.
        std::string why = r.text;
        if (!session_.Challenge().empty()) why += " (" + session_.Challenge() + ")";
        session_.Close();
        lastError_ = frame_.Hide(why);
        frame_.Refused(why);
        return EStep::Refused;
    }
    // NotOffered means the mechanism the credential needs is missing: an OAuth2 mechanism for a
    // token, or a plain log-in for a password.
    if (r.fault == EImapFault::NotOffered) {
        Fail(token ? kImapNoOAuth2Text : kImapLogInDisabledText);
        return EStep::Failed;
    }
    return LogInFailed(r);
}

// Sorts a failed log-in step into stop, certificate refusal, connection failure or general
// failure, in that order. A pending certificate problem therefore wins over ConnectFailed and any
// other fault the result carries.
ILogInSteps::EStep CImapMailbox::LogInFailed(const SImapResult& result) {
    if (result.fault == EImapFault::Stopped) {
        session_.Close();
        frame_.Stopped();
        return EStep::Failed;
    }
    if (const auto& problem = session_.CertificateProblem()) {
        const std::string why = problem->Summary();
        session_.Close();
        lastError_ = why;
        frame_.Insecure(why, true);
        return EStep::CertificateRefused;
    }
    if (result.fault == EImapFault::ConnectFailed) {
        session_.Close();
        // The masked text is kept, while the frame is given the server's text.
        lastError_ = frame_.Hide(result.text);
        frame_.Fail(EMailFailure::ConnectFailed, result.text);
        return EStep::Failed;
    }
    Report(result);
    return EStep::Failed;
}

// Closes the connection at once, so nothing more is sent over the link that could not be secured.
ILogInSteps::EStep CImapMailbox::Insecure(const std::string& why) {
    session_.Close();
    lastError_ = why;
    frame_.Insecure(why, false);
    return EStep::Failed;
}

// The common exit for a failed command, returning the end callers pass on. A stop closes the
// session quietly; anything else goes through Fail. Example: a refused result with text "quota"
// becomes "The server refused: quota", and an empty text becomes "Connection lost".
EMailboxEnd CImapMailbox::Report(const SImapResult& result) {
    if (result.fault == EImapFault::Stopped) {
        session_.Close();
        return EMailboxEnd::Stopped;
    }
    std::string why = result.text;
    if (result.Refused()) why = "The server refused: " + why;
    if (why.empty()) why = "Connection lost";
    Fail(why);
    return EMailboxEnd::Failed;
}

// Closes the session first, so later calls find IsOpen false and end as Failed.
void CImapMailbox::Fail(const std::string& why) {
    session_.Close();
    lastError_ = frame_.Hide(why);
    frame_.Fail(EMailFailure::ServerError, why);
}

// Never empty: a failure with no recorded text reads as a lost connection.
std::string CImapMailbox::FailureText() const {
    return lastError_.empty() ? std::string("Connection lost") : lastError_;
}

// EXAMINE opens the folder read-only, so checking changes no flag on the server; the read-write
// SELECT for changes comes later, in SelectForChanges.
bool CImapMailbox::OpenFolder() {
    frame_.Step(ELogInStep::OpeningFolder, folder_);
    // The listing state is cleared first, so a failed open leaves no stale numbers behind.
    selected_ = false;
    messages_.clear();
    ids_ = SUidListing();
    listed_ = false;
    listingLeft_ = false;
    const SImapFolderState state = session_.Examine(folder_);
    if (!state.Ok()) {
        if (state.Refused()) {
            Fail("The folder " + folder_ + " cannot be opened (" + state.text + ")");
            return false;
        }
        if (state.fault == EImapFault::Stopped) {
            session_.Close();
            frame_.Stopped();
            return false;
        }
        Report(state);
        return false;
    }
    // Kept for SelectForChanges, PlaceRefusal and FinishRemovals, which compare later UIDVALIDITY
    // values with it.
    uidValidity_ = state.uidValidity;
    // With views, no separate listing is fetched. listingLeft_ makes Count use EXISTS, and
    // FetchViews fills messages_ as the views arrive.
    if (withViews_) {
        // The views bring the listing (ListWithViews below).
        listingLeft_ = true;
        listed_ = true;
        return true;
    }
    const SImapListing listing = session_.ListMessages();
    if (!listing.Ok()) {
        if (listing.fault == EImapFault::Stopped) {
            session_.Close();
            frame_.Stopped();
            return false;
        }
        Report(listing);
        return false;
    }
    // The listing is in folder order, so message n sits at index n - 1. IMAP keeps UIDs ascending
    // in that order, which NumberOfUid's binary search relies on.
    messages_ = listing.messages;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        const long n = static_cast<long>(i + 1);
        // Ids are the UID as decimal text, mapped both ways. Example: a third message with UID 812
        // gives idOfNumber[3] = "812" and numberOfId["812"] = 3.
        const std::string id = std::to_string(messages_[i].uid);
        ids_.idOfNumber[n] = id;
        ids_.numberOfId[id] = n;
    }
    listed_ = true;
    return true;
}

// --- counting and viewing -----------------------------------------------------------

SMailboxCount CImapMailbox::Count() {
    // Fails until a folder has been opened and listed in this session.
    SMailboxCount out;
    if (!listed_) {
        out.end = EMailboxEnd::Failed;
        return out;
    }
    out.counted = true;
    // With the listing left to the views, the count is EXISTS clamped to long's range. No progress
    // event is sent here, because ListWithViews sends it.
    if (listingLeft_) {
        // The folder's own count; its size is told with the views.
        out.count = static_cast<long>(std::min<std::uint64_t>(session_.Exists(), std::numeric_limits<long>::max()));
        return out;
    }
    out.count = static_cast<long>(messages_.size());
    // Sizes are summed in 64 bits for the FolderCounted event, which carries the count, the total
    // bytes and the folder's name.
    unsigned long long bytes = 0;
    for (const SImapMessageSize& m : messages_) bytes += m.size;
    SMailProgress counted;
    counted.phase = EMailPhase::FolderCounted;
    counted.account = frame_.Account().Label();
    counted.host = frame_.Account().host;
    counted.total = out.count;
    counted.bytes = bytes;
    counted.detail = folder_;
    frame_.Events().Progress(counted);
    return out;
}

// The same as Count, progress event included.
SMailboxCount CImapMailbox::CountOnly() { return Count(); }

std::optional<long long> CImapMailbox::SizeOf(long number) const {
    // Numbers are 1-based; anything outside 1..messages_.size() has no size.
    if (number < 1 || number > static_cast<long>(messages_.size())) return std::nullopt;
    const SImapMessageSize& m = messages_[static_cast<std::size_t>(number - 1)];
    // A number whose view never came (left to the views) has no size.
    if (m.uid == 0) return std::nullopt;
    return static_cast<long long>(m.size);
}

// Numbers without a UID (out of range, or a slot the views never filled) are dropped silently. The
// result can therefore be shorter than the input, and positions do not line up.
std::vector<std::uint32_t> CImapMailbox::UidsOf(const std::vector<long>& numbers) const {
    std::vector<std::uint32_t> uids;
    for (long n : numbers)
        if (n >= 1 && n <= static_cast<long>(messages_.size()) && messages_[static_cast<std::size_t>(n - 1)].uid != 0)
            uids.push_back(messages_[static_cast<std::size_t>(n - 1)].uid);
    return uids;
}

long CImapMailbox::NumberOfUid(std::uint32_t uid) const {
    // After ListWithViews, messages_ can hold gaps with UID 0 and is not sorted, so the map filled
    // there answers instead of the binary search.
    if (listingLeft_) return ids_.NumberOf(std::to_string(uid));
    const auto it = std::lower_bound(
        messages_.begin(), messages_.end(), uid,
        [](const SImapMessageSize& m, std::uint32_t u) { return m.uid < u; });
    // 0 means no message of this listing has the UID.
    if (it == messages_.end() || it->uid != uid) return 0;
    // Example: with UIDs [5, 9, 14], uid 9 is found at index 1, which is number 2.
    return static_cast<long>(it - messages_.begin()) + 1;
}

// The size of a view's first partial fetch: 512 bytes plus 256 per line, capped by ViewBytes.
// Example: 10 lines ask for 512 + 2560 = 3072 bytes, unless ViewBytes(10) is smaller.
std::size_t CImapMailbox::PartialBytes(int lines) {
    const std::size_t wanted = 512 + static_cast<std::size_t>(std::max(lines, 0)) * 256;
    return std::min(wanted, ViewBytes(lines));
}

// Enough of the body for the lines asked (a line of mail is rarely longer
// than a kilobyte), never less than the session's own, never more than a
// stored text holds.
std::size_t CImapMailbox::ViewBytes(int lines) {
    // Negative line counts count as zero. std::clamp needs the session's floor to be no larger
    // than the stored-text cap.
    const std::size_t wanted = static_cast<std::size_t>(std::max(lines, 0)) * 1024;
    return std::clamp(wanted, CImapSession::kViewTextBytes, CPopMailbox::kStoredTextCap);
}

EMailboxEnd CImapMailbox::FetchViews(long last, int lines,
                                     const std::function<bool(const SMessageView&)>& take) {
    // A session closed by an earlier failure ends the call at once.
    if (!session_.IsOpen()) return EMailboxEnd::Failed;
    if (listingLeft_) return ListWithViews(last, lines, take);
    std::vector<long> numbers;
    // Numbers 1..last, cut at the listing's length; a last below 1 asks for nothing.
    for (long n = 1; n <= last && n <= static_cast<long>(messages_.size()); ++n) numbers.push_back(n);
    bool ended = false;
    const SImapResult r = session_.FetchViews(
        UidsOf(numbers), PartialBytes(lines),
        [&](SImapMessageView& v) {
            SMessageView view;
            // Views arrive by UID and are turned back into folder numbers here.
            view.number = NumberOfUid(v.uid);
            view.text = ImapStoredText(v, lines, CPopMailbox::kStoredTextCap);
            // A false from take ends the fetch. ended records it, so the result reads Stopped when
            // Stop was pressed and Ended otherwise.
            if (take(view)) return true;
            ended = true;
            return false;
        },
        {}, SImapFollowUp{lines, ViewBytes(lines)});
    if (!r.Ok()) return Report(r);
    return ended ? (StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Ended) : EMailboxEnd::Done;
}

EMailboxEnd CImapMailbox::ListWithViews(long last, int lines,
                                        const std::function<bool(const SMessageView&)>& take) {
    // At most last messages, and never more than EXISTS; a negative last asks for none.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(last, 0L)), session_.Exists()));
    unsigned long long bytes = 0;
    bool ended = false;
    const SImapResult r = session_.ListViews(
        wanted, PartialBytes(lines),
        [&](SImapMessageView& v) {
            // Message n is the n-th of the folder as EXAMINE found it: the
            // FETCH's own number, with the UID the server gave beside it.
            const std::size_t n = static_cast<std::size_t>(v.sequence);
            // Sequence numbers may arrive out of order, so the vector grows to the highest one
            // seen. Slots not yet filled are value-initialized, with UID 0, and SizeOf and UidsOf
            // read them as absent.
            if (messages_.size() < n) messages_.resize(n);
            messages_[n - 1] = {v.uid, v.size};
            const std::string id = std::to_string(v.uid);
            ids_.idOfNumber[static_cast<long>(n)] = id;
            ids_.numberOfId[id] = static_cast<long>(n);
            bytes += v.size;
            SMessageView view;
            view.number = static_cast<long>(n);
            view.text = ImapStoredText(v, lines, CPopMailbox::kStoredTextCap);
            if (take(view)) return true;
            ended = true;
            return false;
        },
        SImapFollowUp{lines, ViewBytes(lines)});
    if (!r.Ok()) return Report(r);
    // As the listing would have told it before the views.
    SMailProgress counted;
    counted.phase = EMailPhase::FolderCounted;
    counted.account = frame_.Account().Label();
    counted.host = frame_.Account().host;
    // The total is EXISTS, not the number of views seen, since a run ended early sees fewer; bytes
    // covers only the views received.
    counted.total = static_cast<long>(std::min<std::uint64_t>(session_.Exists(), std::numeric_limits<long>::max()));
    counted.bytes = bytes;
    counted.detail = folder_;
    frame_.Events().Progress(counted);
    return ended ? (StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Ended) : EMailboxEnd::Done;
}

EMailboxEnd CImapMailbox::FetchHeaders(const std::vector<long>& numbers,
                                       const std::function<void(const SMessageView&)>& take) {
    if (!session_.IsOpen()) return EMailboxEnd::Failed;
    // Every header asked for is read, whatever Stop says.
    session_.SetStoppable(false);
    // Only one byte of body is asked for each message, and its text keeps no body lines. Each view
    // is handed on, and the fetch goes on to the last one.
    const SImapResult r = session_.FetchViews(UidsOf(numbers), 1, [&](SImapMessageView& v) {
        SMessageView view;
        view.number = NumberOfUid(v.uid);
        view.text = ImapStoredText(v, 0, CPopMailbox::kStoredTextCap);
        take(view);
        return true;
    });
    // Stop is switched back on before any failure is reported.
    session_.SetStoppable(true);
    if (!r.Ok()) return Report(r);
    return EMailboxEnd::Done;
}

EMailboxEnd CImapMailbox::FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                                     const WholeDone& done) {
    if (!session_.IsOpen()) return EMailboxEnd::Failed;
    // Hands text on in slices of at most kWholePiece bytes. For a piece size P, a text of 2P + 5
    // bytes goes as P, P and 5.
    const auto handOn = [&](long number, std::string_view text) {
        for (std::size_t at = 0; at < text.size(); at += kWholePiece)
            piece(number, text.substr(at, kWholePiece));
    };
    // A copy cut short is thrown away and nothing is deleted, so Stop waits
    // for the copies as it waits for the headers.
    session_.SetStoppable(false);
    EMailboxEnd end = EMailboxEnd::Done;
    std::size_t k = 0;
    // Each pass either reports an unknown number, copies one oversize message in ranges, or
    // gathers a chunk for a single UID FETCH. The loop stops after the first pass that does not
    // end Done.
    while (k < numbers.size() && end == EMailboxEnd::Done) {
        const long first = numbers[k];
        const std::optional<long long> firstSize = SizeOf(first);
        // A number with no known size (not listed, or a gap the views left) is reported as not
        // copied and skipped.
        if (!firstSize) {
            done(first, false, "the folder's listing does not name it");
            ++k;
            continue;
        }
        // A message over kWholeRange is fetched alone, one range at a time.
        if (static_cast<std::uint64_t>(*firstSize) > kWholeRange) {
            end = FetchWholeInRanges(first, handOn, done);
            ++k;
            continue;
        }
        std::vector<long> chunk;
        std::uint64_t bytes = 0;
        // The chunk takes consecutive numbers until it holds kWholeUids, until a number has no
        // size or is oversize (left for the next pass), or until the next one would pass
        // kWholeCommandBytes. The first always goes in. Example: with a 100 KB limit and sizes 60,
        // 30 and 20 KB, 60 and 30 go, and 20 starts the next chunk.
        while (k < numbers.size() && chunk.size() < kWholeUids) {
            const std::optional<long long> size = SizeOf(numbers[k]);
            if (!size || static_cast<std::uint64_t>(*size) > kWholeRange) break;
            if (!chunk.empty() && bytes + static_cast<std::uint64_t>(*size) > kWholeCommandBytes) break;
            chunk.push_back(numbers[k]);
            bytes += static_cast<std::uint64_t>(*size);
            ++k;
        }
        // answered keeps out a second response for the same message and responses for numbers not
        // asked, so each asked number is handed on at most once.
        std::set<long> answered;
        const std::set<long> asked(chunk.begin(), chunk.end());
        const SImapResult r =
            session_.UidFetch(UidsOf(chunk), "(UID BODY.PEEK[])", [&](const SImapValue& data) {
                std::uint64_t uid = 0;
                const SImapValue* u = data.Find("UID");
                if (!u || u->kind != SImapValue::EKind::Number) return;
                uid = u->number;
                // A UID beyond 32 bits names nothing in this listing.
                if (uid > std::numeric_limits<std::uint32_t>::max()) return;
                const long number = NumberOfUid(static_cast<std::uint32_t>(uid));
                const SImapValue* text = ImapWholeBodyOf(data);
                if (!number || !text || !asked.count(number) || answered.count(number)) return;
                answered.insert(number);
                // Each message is handed on whole and marked done within the same response.
                handOn(number, text->text);
                done(number, true, std::string());
            });
        // A refusal lets the loop go on to the next chunk; any other failure ends the whole copy.
        if (!r.Ok() && !r.Refused()) {
            end = Report(r);
            break;
        }
        // Each asked number that got no text gets a failed done, with the server's masked words
        // when it refused, so every number of the chunk is reported once.
        for (long n : chunk)
            if (!answered.count(n))
                done(n, false, r.Refused() ? frame_.Hide(r.text) : std::string("the server sent no text of it"));
    }
    session_.SetStoppable(true);
    return end;
}

EMailboxEnd CImapMailbox::FetchWholeInRanges(long number,
                                             const std::function<void(long, std::string_view)>& handOn,
                                             const WholeDone& done) {
    // The caller checked this number through SizeOf, so it is in range and its UID is non-zero.
    const std::uint32_t uid = messages_[static_cast<std::size_t>(number - 1)].uid;
    std::uint64_t offset = 0;
    for (;;) {
        bool got = false;
        std::string part;
        const SImapResult r = session_.UidFetch(
            {uid}, "(UID BODY.PEEK[]<" + std::to_string(offset) + "." + std::to_string(kWholeRange) + ">)",
            [&](const SImapValue& data) {
                const SImapValue* u = data.Find("UID");
                const SImapValue* text = ImapWholeBodyOf(data);
                // Only the first response with the right UID and a body is kept.
                if (got || !u || u->kind != SImapValue::EKind::Number || u->number != uid || !text) return;
                got = true;
                part = text->text;
            });
        if (!r.Ok() && !r.Refused()) return Report(r);
        // Nothing has been handed on yet, so a refusal or an empty answer at offset 0 fails only
        // this message, and the run goes on as Done.
        if (offset == 0 && (r.Refused() || !got)) {
            done(number, false, r.Refused() ? frame_.Hide(r.text) : std::string("the server sent no text of it"));
            return EMailboxEnd::Done;
        }
        // Part of the message has been handed on: a copy that cannot be
        // finished must not let the deletion go on as if it were whole.
        if (r.Refused() || !got || part.size() > kWholeRange ||
            offset + part.size() > kWholeBudget) {
            Fail("The server did not send message " + std::to_string(uid) +
                 " whole, so no copy of it could be kept");
            return EMailboxEnd::Failed;
        }
        // Each range is handed on before the next one is asked for.
        handOn(number, part);
        offset += part.size();
        // A part shorter than kWholeRange is taken as the last one.
        if (part.size() < kWholeRange) break;
    }
    done(number, true, std::string());
    return EMailboxEnd::Done;
}

// Adds the message to the given folder, or to the checked folder when the name is empty.
bool CImapMailbox::Append(const std::string& folder, const std::string& dateTime, std::string_view message,
                          std::string& why) {
    why.clear();
    if (!session_.IsOpen()) {
        why = FailureText();
        return false;
    }
    // Half an APPEND cannot be taken back, so Stop waits for its answer.
    session_.SetStoppable(false);
    const SImapResult r = session_.Append(folder.empty() ? folder_ : folder, "", dateTime, message);
    session_.SetStoppable(true);
    if (r.Ok()) return true;
    // A refusal or an invalid answer is told through why and leaves the session open; only other
    // failures close it through Report.
    if (r.Refused() || r.fault == EImapFault::Invalid) {
        why = (r.Refused() ? "the server refused it: " : "") + frame_.Hide(r.text);
        return false;
    }
    Report(r);
    why = FailureText();
    return false;
}

// --- out of the junk folder ------------------------------------------------------

CImapMailbox::EJunkFind CImapMailbox::FindInJunk(const SJunkMessage& message, std::uint32_t& uid,
                                                 std::string& why) {
    // Both outputs are cleared first, so a failure never leaves an earlier UID or reason behind.
    uid = 0;
    why.clear();
    if (!session_.IsOpen()) {
        why = FailureText();
        return EJunkFind::Failed;
    }
    // Entries that never learnt where their message went look in the
    // account's junk folder, as a move now would find it (none is made).
    std::string junk = message.junkFolder;
    // An entry with no junk folder of its own uses the account's. It is found once, without making
    // one, and kept in junkFolder_.
    if (junk.empty()) {
        if (junkFolder_.empty()) {
            const std::string none = FindJunkFolder(false);
            if (!none.empty()) {
                // FindJunkFolder returns "failed" after it has reported a failure itself, a reason
                // when no folder fits, and an empty string once junkFolder_ is set.
                why = none == "failed" ? FailureText() : "it was not found: " + none;
                return none == "failed" ? EJunkFind::Failed : EJunkFind::NotThere;
            }
        }
        junk = junkFolder_;
    }
    // The junk folder stays selected between calls, so a run of messages from the same folder
    // SELECTs it once. selected_ is dropped because the checked folder is no longer the one
    // selected.
    if (junkSelected_ != junk) {
        // Read-write: the message is moved out of it.
        selected_ = false;
        junkSelected_.clear();
        const SImapFolderState state = session_.Select(junk);
        if (!state.Ok()) {
            if (state.status == EImapStatus::Failed) {
                Report(state);
                why = FailureText();
                return EJunkFind::Failed;
            }
            why = "the junk folder " + junk + " cannot be opened (" + state.text + ")";
            return EJunkFind::Failed;
        }
        junkSelected_ = junk;
        // This UIDVALIDITY decides whether an entry's stored UID can still be trusted.
        junkUidValidity_ = state.uidValidity;
    }
    // Which of `uids` is the message journalled: the newest one not on its
    // way out (\Deleted), 0 when none is.
    const auto theOne = [&](const std::vector<std::uint32_t>& uids, std::uint32_t& found) {
        found = 0;
        if (uids.empty()) return true;
        // Fetches the flags and the identifying header fields of the candidates. Returns false
        // only when that fetch fails, with why set.
        const SImapStates states = session_.FetchStates(uids, "HEADER.FIELDS (MESSAGE-ID FROM DATE SUBJECT)");
        if (!states.Ok()) {
            if (states.status == EImapStatus::Failed) {
                Report(states);
                why = FailureText();
            } else {
                why = "the server refused: " + states.text;
            }
            return false;
        }
        for (const SImapMessageState& m : states.messages)
            if (!m.Has("\\Deleted") && IdentityOf("+OK\r\n" + m.header) == message.identity) found = m.uid;
        return true;
    };
    // The stored UID is tried first, and only under the UIDVALIDITY recorded with it.
    if (message.uid != 0 && message.uidValidity != 0 && message.uidValidity == junkUidValidity_) {
        if (!theOne({message.uid}, uid)) return EJunkFind::Failed;
        if (uid != 0) return EJunkFind::Found;
    }
    // The UID names nothing, or another message, or the folder was rebuilt:
    // the Message-ID is what is left to find it by.
    if (!message.identity.byMessageId) {
        why = "it was not found in the junk folder " + junk +
              " (its UID there no longer names it, and it has no Message-ID to find it by)";
        return EJunkFind::NotThere;
    }
    // Searches by Message-ID, then checks each hit's identity and flag as above.
    const SImapSearch search = session_.UidSearchHeader("Message-ID", message.identity.key);
    if (!search.Ok()) {
        // Refusals and invalid answers are told as text without Report, so the session stays open.
        if (search.status == EImapStatus::Failed && search.fault != EImapFault::Invalid) {
            Report(search);
            why = FailureText();
        } else {
            why = (search.Refused() ? "the server refused: " : "") + search.text;
        }
        return EJunkFind::Failed;
    }
    if (!theOne(search.uids, uid)) return EJunkFind::Failed;
    if (uid != 0) return EJunkFind::Found;
    why = "it was not found in the junk folder " + junk + " (moved or deleted there since, by another mail program?)";
    return EJunkFind::NotThere;
}

bool CImapMailbox::FetchFromJunk(std::uint32_t uid, std::size_t most, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    // Needs an open session and a junk folder selected by FindInJunk.
    if (!session_.IsOpen() || junkSelected_.empty()) {
        why = FailureText();
        return false;
    }
    // A single range is fetched: at most most bytes, and never more than kWholeRange.
    const std::size_t range = std::min(most, kWholeRange);
    bool got = false;
    const SImapResult r = session_.UidFetch(
        {uid}, "(UID BODY.PEEK[]<0." + std::to_string(range) + ">)", [&](const SImapValue& data) {
            std::uint64_t u = 0;
            const SImapValue* id = data.Find("UID");
            if (!id || id->kind != SImapValue::EKind::Number || (u = id->number) != uid) return;
            if (const SImapValue* body = ImapWholeBodyOf(data)) {
                text = body->text;
                got = true;
            }
        });
    if (!r.Ok()) {
        if (r.status == EImapStatus::Failed) {
            Report(r);
            why = FailureText();
        } else {
            why = "the server refused: " + r.text;
        }
        return false;
    }
    if (!got) {
        why = "the server sent no text of it";
        return false;
    }
    // The server may send more than was asked, so the text is cut to most.
    if (text.size() > most) text.resize(most);
    return true;
}

bool CImapMailbox::MoveOutOfJunk(std::uint32_t uid, const std::string& folder, std::string& why) {
    why.clear();
    if (!session_.IsOpen() || junkSelected_.empty()) {
        why = FailureText();
        return false;
    }
    // Half a move cannot be taken back: Stop waits for its answer.
    session_.SetStoppable(false);
    // Moves from the selected junk folder to folder, or back to the checked folder when folder is
    // empty.
    const SImapResult r = session_.MoveMessages({uid}, folder.empty() ? folder_ : folder);
    session_.SetStoppable(true);
    if (r.Ok()) return true;
    // NotOffered comes back without a change on the server, and the session stays open.
    if (r.fault == EImapFault::NotOffered) {
        why = "the server offers neither MOVE nor UIDPLUS, so it cannot be taken out of " + junkSelected_ +
              " alone; move it with your mail program";
        return false;
    }
    if (r.Refused()) {
        why = "the server refused: " + r.text;
        return false;
    }
    Report(r);
    why = FailureText();
    return false;
}

// --- cleaning ----------------------------------------------------------------------

EMailboxCommit CImapMailbox::CommitKind() const {
    // Any action other than Delete counts as a move to the junk folder.
    return action_ == EJunkAction::Delete ? EMailboxCommit::Expunge : EMailboxCommit::MoveToJunk;
}

// The refusal line a deletion that was never asked reads, as a server's
// "-" line would stand in its place.
std::string CImapMailbox::NotRemovedLine(const std::string& refusal) const {
    // Example: a refusal "no junk folder" becomes "Nothing moved to Junk: no junk folder".
    return std::string(action_ == EJunkAction::Delete ? "Nothing deleted: " : "Nothing moved to Junk: ") +
           refusal;
}

// Returns an empty string once junkFolder_ is set, "failed" after Report has closed the session,
// or a reason otherwise. The search goes in order through the account's Junk Folder cell (matched
// by display or server name), the server's special-use junk folder and a folder shown as "Junk",
// then makes "Junk" when make is true.
std::string CImapMailbox::FindJunkFolder(bool make) {
    const SImapFolderList list = session_.ListSpecialUse();
    if (!list.Ok()) {
        if (list.status == EImapStatus::Failed) {
            Report(list);
            return "failed";
        }
        return "the server would not list its folders (" + frame_.Hide(list.text) + ")";
    }
    if (!junkCell_.empty()) {
        for (const SImapFolder& f : list.folders)
            if (f.display == junkCell_ || f.name == junkCell_) {
                junkFolder_ = junkCell_;
                return std::string();
            }
        // A named folder that is missing is never replaced by another.
        return "the Junk Folder " + junkCell_ + " is not on the server";
    }
    if (const SImapFolder* junk = list.Junk()) {
        junkFolder_ = junk->display;
        return std::string();
    }
    for (const SImapFolder& f : list.folders)
        if (f.display == kMadeJunkFolder) {
            junkFolder_ = kMadeJunkFolder;
            return std::string();
        }
    if (!make) return "there is no junk folder on the server";
    const SImapResult made = session_.Create(kMadeJunkFolder);
    // Only a failed status closes the session; a refusal is explained, and the session stays open.
    if (made.status == EImapStatus::Failed) {
        Report(made);
        return "failed";
    }
    if (!made.Ok())
        return std::string("the server has no junk folder, and would not make one named ") +
               kMadeJunkFolder + " (" + frame_.Hide(made.text) + ")";
    junkFolder_ = kMadeJunkFolder;
    SJunkFolderMade told;
    told.account = frame_.Account().Label();
    told.folder = kMadeJunkFolder;
    // The new folder is announced as an event carrying the account's label.
    frame_.Events().JunkFolderMade(told);
    return std::string();
}

std::uint32_t CImapMailbox::FolderUidValidity() const {
    // A value no 32-bit UIDVALIDITY can have is kept as none, which no
    // deletion trusts.
    return uidValidity_ <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(uidValidity_) : 0;
}

// Says why a deletion checked in one place cannot go ahead in this folder: it was never checked,
// it was checked in another folder, or it was checked under another UIDVALIDITY. When place and
// folder agree, out.kind keeps SPlaceRefusal's default.
SPlaceRefusal CImapMailbox::PlaceRefusal(const SMessagePlace& checked) const {
    SPlaceRefusal out;
    out.folder = folder_;
    // An entry with no folder, or with a UIDVALIDITY of 0 (which FolderUidValidity uses for none),
    // is refused before anything is compared.
    if (checked.folder.empty() || checked.uidValidity == 0) {
        out.kind = EPlaceRefusal::FolderNotChecked;
    } else if (checked.folder != folder_) {
        out.kind = EPlaceRefusal::OtherFolder;
        out.checkedIn = checked.folder;
    } else if (checked.uidValidity != FolderUidValidity()) {
        out.kind = EPlaceRefusal::UidValidityChanged;
    }
    return out;
}

// Computed once per log-in and cached in refusal_, including the empty result that lets removal go
// ahead. A "failed" result means a step reported and closed the session; it is returned without
// caching.
std::string CImapMailbox::RemovalRefusal() {
    if (refusal_) return *refusal_;
    std::string why;
    // The checks run in order and stop at the first reason: capabilities for the account's action,
    // then the read-write select, then the junk folder.
    if (why.empty() && action_ == EJunkAction::Delete && !session_.HasCapability("UIDPLUS"))
        why = "the server does not offer UIDPLUS: without it, expunging would also remove the "
              "mails other programs marked deleted";
    if (why.empty() && action_ == EJunkAction::MoveToJunk && !session_.HasCapability("MOVE") &&
        !session_.HasCapability("UIDPLUS"))
        why = "the server offers neither MOVE nor UIDPLUS, so mails cannot be moved without "
              "touching others";
    if (why.empty()) {
        why = SelectForChanges();
        if (why == "failed") return why;   // reported
    }
    if (why.empty() && action_ == EJunkAction::MoveToJunk) {
        // A reason from FindJunkFolder becomes the refusal; a closed session means it reported a
        // failure itself.
        why = FindJunkFolder();
        if (!session_.IsOpen()) return "failed";   // reported
        // Spam checked in the junk folder itself has nowhere to go.
        if (why.empty() && junkFolder_ == folder_)
            why = "the folder checked, " + folder_ + ", is the junk folder itself";
    }
    refusal_ = why;
    return why;
}

// SELECTs the checked folder read-write once, until selected_ is dropped by a new open or a
// junk-folder select. It refuses when UIDVALIDITY differs from the one EXAMINE saw, since the
// listed UIDs would no longer name the same messages.
std::string CImapMailbox::SelectForChanges() {
    if (selected_) return std::string();
    // Read-write now, and the UIDs still those of the check.
    const SImapFolderState state = session_.Select(folder_);
    if (!state.Ok()) {
        if (state.status == EImapStatus::Failed) {
            Report(state);
            return "failed";
        }
        // A refusal leaves the session open; "failed" means Report closed it.
        return "the folder " + folder_ + " cannot be opened for changes (" + frame_.Hide(state.text) + ")";
    }
    if (state.uidValidity != uidValidity_)
        return "the folder " + folder_ + "'s UIDVALIDITY changed during the session";
    selected_ = true;
    return std::string();
}

// Fills ends with each UID's state after a change. Each starts as Unknown; it becomes Stays when
// present without \Deleted, stays Unknown when present and flagged, and becomes Removed when the
// server did not answer it. A refused fetch leaves all Unknown and returns Done.
EMailboxEnd CImapMailbox::EndsOf(const std::vector<std::uint32_t>& uids,
                                 std::map<std::uint32_t, ERemovalEnd>& ends) {
    for (std::uint32_t u : uids) ends[u] = ERemovalEnd::Unknown;
    if (uids.empty()) return EMailboxEnd::Done;
    const SImapStates states = session_.FetchStates(uids, "HEADER.FIELDS (MESSAGE-ID)");
    if (!states.Ok()) {
        if (states.status == EImapStatus::Failed) return Report(states);
        return EMailboxEnd::Done;   // refused: nothing can be told
    }
    std::set<std::uint32_t> there;
    for (const SImapMessageState& m : states.messages) {
        there.insert(m.uid);
        ends[m.uid] = m.Has("\\Deleted") ? ERemovalEnd::Unknown : ERemovalEnd::Stays;
    }
    // A UID is never given to another message of the folder while its
    // UIDVALIDITY stands: one that is not answered is gone.
    for (std::uint32_t u : uids)
        if (!there.count(u)) ends[u] = ERemovalEnd::Removed;
    return EMailboxEnd::Done;
}

// Settles removals left pending by earlier sessions in this folder. Entries under the present
// UIDVALIDITY are looked up by UID, checked against their stored identity, then expunged or
// un-flagged; entries from a rebuilt folder are only judged by Message-ID, with no change made.
// Each entry starts as Unknown, and with dryRun nothing changes and only counts are given.
SRemovalsFinished CImapMailbox::FinishRemovals(const std::vector<SPendingRemoval>& pending, bool dryRun) {
    SRemovalsFinished out;
    for (const SPendingRemoval& p : pending) out.ends[p.entry] = ERemovalEnd::Unknown;
    if (pending.empty()) return out;
    // Needs the folder opened and listed in this session.
    if (!session_.IsOpen() || !listed_) {
        out.end = EMailboxEnd::Failed;
        return out;
    }
    // Under the folder's present UIDVALIDITY a UID names its message; under
    // another one (the folder was rebuilt) only the Message-ID can.
    std::map<std::uint32_t, const SPendingRemoval*> here;
    std::vector<const SPendingRemoval*> rebuilt;
    for (const SPendingRemoval& p : pending) {
        // Entries of another folder keep Unknown, left for a session on that folder.
        if (!p.folder.empty() && p.folder != folder_) continue;   // another folder's: not now
        std::uint64_t uid = 0;
        // The UID must be 1 to 10 decimal digits, so stoull neither throws nor overflows. Example:
        // "4294967296" parses but fails the 32-bit bound below and goes to rebuilt.
        bool number = !p.uid.empty() && p.uid.size() <= 10;
        for (char c : p.uid) number = number && ascii::IsDigit(c);
        if (number) uid = std::stoull(p.uid);
        // An entry that fails this test (no UIDVALIDITY, another one, or no usable UID) is matched
        // by Message-ID only.
        if (p.uidValidity != 0 && p.uidValidity == FolderUidValidity() && uid > 0 && uid <= 0xFFFFFFFFu)
            here[static_cast<std::uint32_t>(uid)] = &p;
        else
            rebuilt.push_back(&p);
    }
    bool changed = false;
    if (!here.empty()) {
        std::vector<std::uint32_t> uids;
        for (const auto& [uid, p] : here) uids.push_back(uid);
        // The whole header is fetched so the identity can be compared with the stored text's.
        const SImapStates states = session_.FetchStates(uids, "HEADER");
        if (!states.Ok()) {
            if (states.status == EImapStatus::Failed) out.end = Report(states);
            return out;
        }
        std::map<std::uint32_t, const SImapMessageState*> found;
        for (const SImapMessageState& m : states.messages) found[m.uid] = &m;
        std::vector<std::uint32_t> expunge, takeBack;
        for (const auto& [uid, p] : here) {
            const auto f = found.find(uid);
            // A UID the server does not answer is gone, since a UID is not reused while
            // UIDVALIDITY stands.
            if (f == found.end()) {
                out.ends[p->entry] = ERemovalEnd::Removed;
                continue;
            }
            // Only the message journalled is ever removed: a server that
            // answers a UID with another message is not followed.
            if (IdentityOf("+OK\r\n" + f->second->header) != IdentityOf(p->storedText)) continue;
            // Not flagged: the message stays. Flagged: an entry marked kept has its flag taken
            // back, and any other is expunged.
            if (!f->second->Has("\\Deleted")) {
                out.ends[p->entry] = ERemovalEnd::Stays;
            } else if (p->kept) {
                takeBack.push_back(uid);
            } else {
                expunge.push_back(uid);
            }
        }
        // Without UIDPLUS only a plain EXPUNGE could finish them, and it
        // would take every message anyone flagged: they stay pending.
        if (!session_.HasCapability("UIDPLUS")) expunge.clear();
        // A dry run reports how many would be finished and taken back, and touches nothing.
        if (dryRun) {
            out.finished = static_cast<int>(expunge.size());
            out.takenBack = static_cast<int>(takeBack.size());
        } else if (!expunge.empty() || !takeBack.empty()) {
            // Once begun, a change on the server is finished.
            session_.SetStoppable(false);
            // STORE and EXPUNGE need the folder selected read-write. A refusal here leaves the
            // entries Unknown; only "failed" makes the end Failed.
            const std::string why = SelectForChanges();
            if (why.empty()) {
                changed = true;
                if (!takeBack.empty()) {
                    // A refused STORE or EXPUNGE is not reported; the lookup below then shows what
                    // actually happened.
                    const SImapResult r = session_.UidStore(takeBack, "-FLAGS.SILENT (\\Deleted)");
                    if (r.status == EImapStatus::Failed) out.end = Report(r);
                }
                if (out.end == EMailboxEnd::Done && !expunge.empty()) {
                    const SImapResult r = session_.UidExpunge(expunge);
                    if (r.status == EImapStatus::Failed) out.end = Report(r);
                }
                std::vector<std::uint32_t> asked = takeBack;
                asked.insert(asked.end(), expunge.begin(), expunge.end());
                std::map<std::uint32_t, ERemovalEnd> ends;
                // Each changed UID is looked up again, so the outcome counted is what the server
                // shows, not what was asked.
                if (out.end == EMailboxEnd::Done) out.end = EndsOf(asked, ends);
                for (const auto& [uid, end] : ends) {
                    out.ends[here[uid]->entry] = end;
                    // Removed counts as finished; a kept entry that stays counts as taken back.
                    if (end == ERemovalEnd::Removed) ++out.finished;
                    if (end == ERemovalEnd::Stays && here[uid]->kept) ++out.takenBack;
                }
            } else if (why == "failed") {
                out.end = EMailboxEnd::Failed;
            }
            session_.SetStoppable(true);
        }
    }
    if (out.end == EMailboxEnd::Done && !rebuilt.empty()) {
        // Nothing is stored or expunged here: a UID of another UIDVALIDITY
        // may name any message now.
        const SImapStates all = session_.FetchStates({}, "HEADER.FIELDS (MESSAGE-ID)");
        if (!all.Ok()) {
            if (all.status == EImapStatus::Failed) out.end = Report(all);
        } else {
            std::map<std::string, bool> flaggedOf;   // Message-ID -> one of its messages is \Deleted
            for (const SImapMessageState& m : all.messages) {
                const SMessageIdentity id = IdentityOf("+OK\r\n" + m.header);
                if (!id.byMessageId) continue;
                // A Message-ID seen more than once counts as flagged when any of its messages is.
                flaggedOf[id.key] = flaggedOf[id.key] || m.Has("\\Deleted");
            }
            for (const SPendingRemoval* p : rebuilt) {
                std::string key = p->messageId;
                // An entry without a stored Message-ID falls back to the one in its stored text;
                // an entry with neither stays Unknown.
                if (key.empty()) {
                    const SMessageIdentity id = IdentityOf(p->storedText);
                    if (id.byMessageId) key = id.key;
                }
                if (key.empty()) continue;
                const auto f = flaggedOf.find(key);
                // No message with the ID is left: Removed. Present with none flagged: Stays.
                // Present and flagged: left Unknown.
                if (f == flaggedOf.end())
                    out.ends[p->entry] = ERemovalEnd::Removed;
                else if (!f->second)
                    out.ends[p->entry] = ERemovalEnd::Stays;
            }
        }
    }
    // What the session lists from now on is the folder as it is now.
    if (changed && session_.IsOpen() && !OpenFolder()) out.end = EMailboxEnd::Failed;
    return out;
}

// Checks once whether removal can go at all, then accepts each number in turn into accepted_ and
// answers "+OK" at once. Nothing changes on the server until Commit. neverAsked lists the numbers
// not reached.
SMailboxDeletion CImapMailbox::Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                                      const DeleteAsking& asking) {
    SMailboxDeletion out;
    std::size_t next = 0;
    std::string refusal;
    if (!numbers.empty()) {
        if (!session_.IsOpen()) {
            out.end = EMailboxEnd::Failed;
        } else {
            // The refusal check may SELECT, or even CREATE a folder, on the server, so Stop is off
            // around it.
            session_.SetStoppable(false);
            refusal = RemovalRefusal();
            session_.SetStoppable(true);
            if (!session_.IsOpen()) out.end = EMailboxEnd::Failed;
        }
    }
    // A "failed" refusal is not passed on here: the session is closed, out.end is already Failed,
    // the loop below does not run, and every number lands in neverAsked.
    if (!refusal.empty() && refusal != "failed") {
        // Nothing can go as the account asks: nothing is asked, and the
        // reason is the program's, not a refusal of the server's.
        out.refusal = refusal;
        out.neverAsked = numbers;
        return out;
    }
    for (; out.end == EMailboxEnd::Done && next < numbers.size(); ++next) {
        if (StopPressed()) {
            out.end = EMailboxEnd::Stopped;
            break;
        }
        const long n = numbers[next];
        // asking may end the run before a number; that number and the rest stay in neverAsked.
        if (asking && !asking(n)) {
            out.end = EMailboxEnd::Ended;
            break;
        }
        const std::vector<std::uint32_t> uid = UidsOf({n});
        // A number with no UID is answered as not done, and the run goes on.
        if (uid.empty()) {
            answer(n, false, "no such message");
            continue;
        }
        accepted_.push_back(uid.front());
        answer(n, true, "+OK");
    }
    out.neverAsked.assign(numbers.begin() + static_cast<std::ptrdiff_t>(next), numbers.end());
    return out;
}

// Views messages 1..last, lets sweep.judge pick which go, and accepts the picked ones for Commit.
// RemovalRefusal is consulted only when the first picked one is reached.
EMailboxEnd CImapMailbox::Sweep(const SMailboxSweep& sweep) {
    if (!session_.IsOpen()) return EMailboxEnd::Failed;
    std::vector<long> numbers;
    for (long n = 1; n <= sweep.last && n <= static_cast<long>(messages_.size()); ++n)
        numbers.push_back(n);
    if (StopPressed()) return EMailboxEnd::Stopped;
    // asking may decline the whole sweep before anything is fetched; the sweep then ends Done, not
    // Ended.
    if (sweep.asking && !numbers.empty() && !sweep.asking(numbers, false)) return EMailboxEnd::Done;
    // Stop is looked at before each message's view is taken: no more views
    // are asked for after it, those on the way are still read, so the
    // connection stays in step for the commit.
    std::vector<std::pair<long, std::uint32_t>> going;
    session_.SetStoppable(false);
    const SImapResult r = session_.FetchViews(
        UidsOf(numbers), PartialBytes(sweep.lines),
        [&](SImapMessageView& v) {
            SMessageView view;
            view.number = NumberOfUid(v.uid);
            view.text = ImapStoredText(v, sweep.lines, CPopMailbox::kStoredTextCap);
            // The judge has looked at Stop: what it lets go goes.
            if (sweep.judge && sweep.judge(view)) going.emplace_back(view.number, v.uid);
            // Returning false once Stop is pressed asks for no further views.
            return !StopPressed();
        },
        {}, SImapFollowUp{sweep.lines, ViewBytes(sweep.lines)});
    session_.SetStoppable(true);
    if (!r.Ok()) return Report(r);
    // The session takes no command while a FETCH is read: the folder is
    // made ready afterwards, and only when something goes, so that a run
    // that lets nothing go changes nothing.
    std::string refusal;
    bool ready = false;
    for (const auto& [n, uid] : going) {
        // deleting may stop the accepting; messages after that point are neither accepted nor
        // answered.
        if (sweep.deleting && !sweep.deleting(n)) break;
        if (!ready) {
            session_.SetStoppable(false);
            refusal = RemovalRefusal();
            session_.SetStoppable(true);
            ready = true;
            if (!session_.IsOpen()) return EMailboxEnd::Failed;
        }
        // With a refusal, each picked message is answered as not removed, with NotRemovedLine's
        // text, and nothing is accepted.
        const bool ok = refusal.empty();
        if (ok) accepted_.push_back(uid);
        if (sweep.answer) sweep.answer(n, ok, ok ? "+OK" : NotRemovedLine(refusal));
    }
    return StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Done;
}

// Carries out the accepted removals in one command, a deletion or a move to the junk folder, then
// logs out. After a move it records the junk folder, its UIDVALIDITY and each message's new UID
// there, keyed by message number.
SMailboxCommit CImapMailbox::Commit() {
    SMailboxCommit out;
    if (!session_.IsOpen()) return out;
    if (!accepted_.empty()) {
        // A change on the server is finished once begun.
        session_.SetStoppable(false);
        SImapCopyUids copied;
        const SImapResult r = action_ == EJunkAction::Delete
                                  ? session_.DeleteMessages(accepted_)
                                  : session_.MoveMessages(accepted_, junkFolder_, &copied);
        if (!r.Ok()) {
            // A failed status means the session is lost, so Report closes it and out is returned
            // with answered false.
            if (r.status == EImapStatus::Failed) {
                session_.SetStoppable(true);
                accepted_.clear();
                Report(r);
                return out;
            }
            // Refused: the chunks before it may have gone. The flags this
            // session set are taken back, so that no other program's
            // EXPUNGE removes later what the server kept; then each message
            // is looked up. What stays flagged (a take-back that failed)
            // keeps its entry pending and its copy.
            out.answered = true;
            out.line = frame_.Hide(r.text);
            // Flags are taken back only for a deletion, or for a move made without MOVE.
            const bool flagged = action_ == EJunkAction::Delete || !session_.HasCapability("MOVE");
            if (flagged) session_.UidStore(accepted_, "-FLAGS.SILENT (\\Deleted)");
            std::map<std::uint32_t, ERemovalEnd> ends;
            if (session_.IsOpen()) EndsOf(accepted_, ends);
            for (std::uint32_t uid : accepted_)
                out.ends[NumberOfUid(uid)] = ends.count(uid) ? ends[uid] : ERemovalEnd::Unknown;
            session_.SetStoppable(true);
            if (session_.IsOpen()) session_.Logout();
            // After a refused commit the session ends either way.
            session_.Close();
            accepted_.clear();
            return out;
        }
        session_.SetStoppable(true);
        if (action_ != EJunkAction::Delete) {
            out.moved.folder = junkFolder_;
            out.moved.uidValidity = copied.uidValidity;
            for (std::uint32_t uid : accepted_)
                if (const std::uint32_t there = copied.TargetOf(uid)) out.moved.uidOf[NumberOfUid(uid)] = there;
        }
        accepted_.clear();
    }
    // The log-out's answer is only shown; success was already settled by the move or the expunge.
    const SImapResult bye = session_.Logout();
    session_.Close();
    // The messages went with the tagged OK of the move or the expunge; a
    // log-out that is not answered changes nothing of it.
    out.answered = true;
    out.accepted = true;
    out.line = frame_.Hide(bye.text);
    return out;
}

// Drops any accepted removals and logs out without changing the folder. answered is true for OK or
// a refusal, and accepted only for OK.
SMailboxCommit CImapMailbox::LogOut() {
    SMailboxCommit out;
    accepted_.clear();
    if (!session_.IsOpen()) return out;
    const SImapResult r = session_.Logout();
    session_.Close();
    out.answered = r.Ok() || r.Refused();
    out.accepted = r.Ok();
    out.line = frame_.Hide(r.text);
    return out;
}

// Drops accepted removals and closes, sending LOGOUT first only while the connection is open.
void CImapMailbox::Close() {
    accepted_.clear();
    if (session_.IsOpen()) session_.Logout();
    session_.Close();
}

}  // namespace quillmere::mailbox
