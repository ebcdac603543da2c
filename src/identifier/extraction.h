#pragma once
// Extraction: turns one message row into the sequence of patterns and
// keywords that the learning pass stores and the identification pass looks
// up. Both passes go through the same code, so what is learnt and what is
// looked up are spelt identically.
//
// Every string goes through OfferKeyword, which drops the strings that occur
// anywhere in the ignored-words text and hands the others to the running
// pass. The pass answers true ("stop") to end the message's extraction.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include "identifier/layer.h"

namespace quillmere::sheet {
class CSheet;
}  // namespace quillmere::sheet

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages

namespace quillmere::identifier {

// Which pass the strings go to. The pass changes three things: the
// "[From: Sender] " pattern (always when identifying, only for kept messages
// when learning), the account looked up for the To rule, and when "[To:
// Wrong]" is offered.
enum class EPass { Learning, Identifying };

// What extraction reads of one message row: the cells by role, and the body
// as MessageBody gives it (lowered; the whole stored text while the Header
// box is ticked).
struct SMessageFields {
    std::string subject;
    std::string returnPath;
    std::string from;
    std::string toCc;
    std::string forName;
    std::string status;
    std::string body;
};


// The fields of one Header list row, the way both passes read them.
SMessageFields MessageFieldsOfRow(const CHeaderList& headers, int row);

class CExtraction {
public:
    // The ignored-words text is limited to this many bytes.
    static constexpr std::size_t kIgnoredLimit = 9999;

    // `accounts` is the account sheet, read for the To rule; it may be null
    // (no account is ever found then).
    explicit CExtraction(const CSheet* accounts = nullptr) : accounts_(accounts) {}
    // The address of the account a row's For cell names, lower case ("" when
    // there is none), from the caller: for one who holds account records or
    // just the addresses rather than an account sheet.
    using FAccountAddress = std::function<std::string(const std::string& forName)>;
    explicit CExtraction(FAccountAddress accountAddress)
        : accounts_(nullptr), addressOf_(std::move(accountAddress)) {}

    // The pass's receiver: gets every string that passed the filter and
    // answers true to stop.
    std::function<bool(const std::string&)> sink;

    // Starts a pass: forgets the account remembered from the previous row and
    // takes a copy of the ignored-words text, so the whole pass filters with
    // the same list even if the list is saved while the pass runs.
    void StartPass(EPass pass, const std::string& ignoredText);
    EPass Pass() const { return pass_; }

    bool OfferKeyword(const std::string& keyword);
    bool ExtractKeywords(std::string fieldName, std::string text);
    bool ExtractMessage(const SMessageFields& message);

    // The account address the To rule used for the last row.
    const std::string& AccountAddress() const { return accountAddress_; }

    // ASCII lower case: A-Z only, every other byte as it is.
    static std::string Lower(std::string s);

    // The address, lower case, of the account whose name is `forName` (a
    // row's For cell; names compare in lower case), as the To rule finds it:
    // its E-mail cell, else user@host. "" when `accounts` is null, the name
    // is empty or no row has it.
    static std::string AccountAddressOf(const CSheet* accounts, const std::string& forName);

private:
    bool ClassifyWord(const std::string& field, const std::string& word, bool lastWord,
                      bool& offered);
    void LookUpAccount(const std::string& forName);

    const CSheet* accounts_;
    FAccountAddress addressOf_;
    EPass pass_ = EPass::Identifying;
    std::string ignored_;
    // Whether a string is dropped by the ignored-words filter, remembered for
    // the pass: the same few thousand words come back in every message, and a
    // substring search over the whole list for each of them is the cost of
    // extraction otherwise.
    std::unordered_map<std::string, bool> ignoredMemo_;
    std::optional<std::string> rememberedFor_;
    std::string accountAddress_;
};

}  // namespace quillmere::identifier
