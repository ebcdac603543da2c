/*
 * Reads and writes the settings kept across runs in the working folder. The settings file holds
 * the help wizard switch as a little-endian 32-bit value, followed by a second four-byte block
 * only while the password-move offer has been made. The delete question and the parallel count
 * each live in a small text file that exists only while its setting differs from its default.
 * Reading takes the two small files first, so their defaults apply even when the settings file is
 * missing; writing goes the other way, settings file first.
 */
#include "app/settings.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/file_io.h"
#include "app/layer.h"

namespace quillmere::app {

bool CSettings::ReadSettingsFile() {
    folder_.MakeWorkingDirectoryCurrent();
    // The small files are read before the settings file, so a missing or short settings file still
    // leaves both of them read.
    ReadDeleteQuestionSetting();
    ReadParallelSetting();
    std::string bytes;
    if (!ReadWholeFile(WorkingPath(SWorkingFiles::kSetting), bytes)) return false;
    if (bytes.size() < 4) return false;
    std::uint32_t v = 0;
    // Bytes 3 down to 0 are shifted in, which gives little-endian: the bytes 01 00 00 00 give v =
    // 1.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    helpWizardEnabled = v != 0;
    // Only the first extra byte is looked at; a file of 4 to 7 bytes leaves the flag false.
    passwordMoveOffered = bytes.size() >= 8 && bytes[4] != '\0';
    return true;
}

bool CSettings::WriteSettingsFile(std::string* error) const {
    folder_.MakeWorkingDirectoryCurrent();
    std::uint32_t v = helpWizardEnabled ? 1u : 0u;
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    // The block is appended only when the flag is set; otherwise the file stays four bytes long.
    if (passwordMoveOffered) bytes += std::string("\1\0\0\0", 4);
    if (!WriteFileAtomically(WorkingPath(SWorkingFiles::kSetting), bytes, error)) return false;
    // && stops at the first failure, so error holds that failure and the parallel file is not
    // written after a failed delete-question write.
    return WriteDeleteQuestionSetting(error) && WriteParallelSetting(error);
}

bool CSettings::ReadDeleteQuestionSetting() {
    std::string text;
    // No file: the question is asked (a first start, or an older folder).
    askBeforeDelete = true;
    if (!ReadWholeFile(WorkingPath(kDeleteQuestionFile), text)) return false;
    // Only text that begins with exactly this prefix switches the question off; anything else
    // leaves it on.
    if (text.rfind("AskBeforeDelete=0", 0) == 0) askBeforeDelete = false;
    return true;
}

bool CSettings::WriteDeleteQuestionSetting(std::string* error) const {
    const std::string path = WorkingPath(kDeleteQuestionFile);
    if (askBeforeDelete) {
        // A failed remove of a file that is not there is fine; only a file that is still present
        // counts as an error.
        if (std::remove(path.c_str()) != 0 && FileExists(path)) {
            if (error) *error = "Could not remove " + path;
            return false;
        }
        return true;
    }
    return WriteFileAtomically(path, "AskBeforeDelete=0\n", error);
}

bool CSettings::ReadParallelSetting() {
    std::string text;
    // The default is set first, so every early return leaves it in place.
    parallelAccounts = kDefaultParallel;
    if (!ReadWholeFile(WorkingPath(kParallelFile), text)) return false;
    static const std::string kKey = "Parallel=";
    if (text.rfind(kKey, 0) != 0) return false;
    int n = 0;
    std::size_t i = kKey.size();
    // Digits are read only while n stays within kMaxParallel, so a long run cannot overflow:
    // "Parallel=999" stops at n = 99.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= kMaxParallel; ++i) n = n * 10 + (text[i] - '0');
    // No digits, zero, or more than kMaxParallel all leave the default in place: "Parallel=0"
    // returns false.
    if (i == kKey.size() || n < 1 || n > kMaxParallel) return false;
    parallelAccounts = n;
    return true;
}

bool CSettings::WriteParallelSetting(std::string* error) const {
    const std::string path = WorkingPath(kParallelFile);
    // The default is kept as the absence of the file.
    if (parallelAccounts == kDefaultParallel) {
        if (std::remove(path.c_str()) != 0 && FileExists(path)) {
            if (error) *error = "Could not remove " + path;
            return false;
        }
        return true;
    }
    return WriteFileAtomically(path, "Parallel=" + std::to_string(parallelAccounts) + "\n", error);
}

}  // namespace quillmere::app
