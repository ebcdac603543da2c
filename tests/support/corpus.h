#pragma once
// The SpamAssassin public corpus (CC0): real ham and spam for the header
// parser, extraction and the identifier. scripts/test fetches it into a cache
// folder and exports QM_CORPUS_DIR, the folder holding the group folders;
// without that variable the default cache folder is tried. Tests that need
// it are skipped when it is absent:
//     if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
//
// Each message is a file "<id>.<md5>.txt" with its original bytes (8-bit,
// LF line ends) beside a JSON copy whose "text" field is read only when the
// raw file is missing: the JSON copy replaced the non-UTF-8 bytes of a few
// hundred messages with U+FFFD.

#include <string>
#include <vector>

struct SCorpusMessage {
    std::string group;   // "easy-ham-1", "spam-2", ...
    std::string id;      // "00042": unique within its group
    std::string file;    // path relative to the corpus folder
    std::string text;    // the message's bytes
    bool isSpam = false;
};

class CCorpus {
public:
    static bool Available();
    static std::string UnavailableReason();
    static std::string Dir();

    // easy-ham-1, easy-ham-2, hard-ham-1, spam-1, spam-2
    static const std::vector<std::string>& Groups();

    // The messages of one group, or of all groups for "", in group order and
    // then by id. Unreadable files fail the test.
    static std::vector<SCorpusMessage> Load(const std::string& group = "");

    // What retrieval stores for a message that the server sends whole:
    // "+ok N octets\r\n" and the message with every line ended by CR LF (a
    // last line without an end gets one), lower-cased in ASCII A-Z only. N
    // counts the message's octets after that line-end conversion. There is
    // no final "." line.
    static std::string AsRetrieved(const std::string& raw);
    // The same in the message's own case, with "+OK": what retrieval keeps
    // once it stops lowering.
    static std::string AsRetrievedOriginal(const std::string& raw);
};
