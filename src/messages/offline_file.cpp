#include "messages/offline_file.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

void PutU16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

void PutString(std::string& out, const std::string& s) {
    // Strings of 4 GiB and more cannot occur: stored texts are a few KiB.
    const auto len = static_cast<std::uint32_t>(s.size());
    if (len < 0xFF) {
        out += static_cast<char>(len);
    } else if (len < 0xFFFE) {
        out += '\xFF';
        PutU16(out, len);
    } else {
        out += '\xFF';
        PutU16(out, 0xFFFF);
        PutU32(out, len);
    }
    out += s;
}

enum class ERead { Ok, Truncated, Malformed };

// A cursor over the file's bytes that never reads past the end.
class CByteReader {
public:
    explicit CByteReader(const std::string& bytes) : bytes_(bytes) {}

    std::size_t Remaining() const { return bytes_.size() - pos_; }

    bool U8(std::uint32_t& v) {
        if (Remaining() < 1) return false;
        v = Byte(pos_++);
        return true;
    }
    bool U16(std::uint32_t& v) {
        if (Remaining() < 2) return false;
        v = Byte(pos_) | (Byte(pos_ + 1) << 8);
        pos_ += 2;
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (Remaining() < 4) return false;
        v = Byte(pos_) | (Byte(pos_ + 1) << 8) | (Byte(pos_ + 2) << 16) |
            (Byte(pos_ + 3) << 24);
        pos_ += 4;
        return true;
    }

    // One length prefix. `wide` is set when the 16-bit character marker came
    // first; the marker may appear only once per string.
    ERead Length(std::uint32_t& len, bool& wide) {
        wide = false;
        for (;;) {
            std::uint32_t b = 0;
            if (!U8(b)) return ERead::Truncated;
            if (b < 0xFF) {
                len = b;
                return ERead::Ok;
            }
            std::uint32_t w = 0;
            if (!U16(w)) return ERead::Truncated;
            if (w < 0xFFFE) {
                len = w;
                return ERead::Ok;
            }
            if (w == 0xFFFF) return U32(len) ? ERead::Ok : ERead::Truncated;
            if (wide) return ERead::Malformed;
            wide = true;
        }
    }

    ERead String(std::string& s) {
        std::uint32_t len = 0;
        bool wide = false;
        ERead r = Length(len, wide);
        if (r != ERead::Ok) return r;
        // The length is checked against the bytes present before anything is
        // allocated, so a damaged length cannot ask for gigabytes.
        const std::size_t need = wide ? std::size_t{len} * 2 : std::size_t{len};
        if (Remaining() < need) return ERead::Truncated;
        if (!wide) {
            s.assign(bytes_, pos_, need);
        } else {
            s.resize(len);
            for (std::uint32_t i = 0; i < len; ++i) {
                std::uint32_t ch = Byte(pos_ + 2 * i) | (Byte(pos_ + 2 * i + 1) << 8);
                s[i] = ch < 256 ? static_cast<char>(ch) : '?';
            }
        }
        pos_ += need;
        return ERead::Ok;
    }

private:
    std::uint32_t Byte(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

    const std::string& bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string EncodeOfflineFile(const std::vector<SOfflineRecord>& records) {
    // The count field is a signed 32-bit integer; a list that long cannot be
    // built, but never write a count that disagrees with the records.
    constexpr std::size_t kMaxRecords = std::numeric_limits<std::int32_t>::max();
    const std::size_t n = records.size() < kMaxRecords ? records.size() : kMaxRecords;
    std::size_t total = 4;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = records[i];
        total += r.status.size() + r.account.size() + r.uid.size() + r.text.size() + 4 * 7;
    }
    std::string out;
    out.reserve(total);
    PutU32(out, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = records[i];
        PutString(out, r.status);
        PutString(out, r.account);
        PutString(out, r.uid);
        PutString(out, r.text);
    }
    return out;
}

bool DecodeOfflineFile(const std::string& bytes, std::vector<SOfflineRecord>& records,
                       std::string& error) {
    records.clear();
    error.clear();
    CByteReader in(bytes);

    std::uint32_t raw = 0;
    if (!in.U32(raw)) {
        error = bytes.empty() ? "the file is empty" : "the file ends inside the record count";
        return false;
    }
    const auto count = static_cast<std::int32_t>(raw);
    if (count < 0) {
        error = "negative record count " + std::to_string(count);
        return false;
    }

    // Every record takes at least four bytes (four empty strings), so a count
    // beyond that is damaged; reserve only what the bytes could hold.
    const std::size_t fits = in.Remaining() / 4;
    records.reserve(static_cast<std::size_t>(count) < fits ? static_cast<std::size_t>(count) : fits);

    const std::string of = " of " + std::to_string(count);
    for (std::int32_t i = 1; i <= count; ++i) {
        SOfflineRecord r;
        ERead res = in.String(r.status);
        if (res == ERead::Ok) res = in.String(r.account);
        if (res == ERead::Ok) res = in.String(r.uid);
        if (res == ERead::Ok) res = in.String(r.text);
        if (res == ERead::Truncated) {
            error = "the file ends inside record " + std::to_string(i) + of;
            return false;
        }
        if (res == ERead::Malformed) {
            error = "record " + std::to_string(i) + of + " has a malformed string length";
            return false;
        }
        records.push_back(std::move(r));
    }

    if (in.Remaining() > 0) {
        const std::size_t extra = in.Remaining();
        error = std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") +
                " the last of the " + std::to_string(count) + " records";
        return false;
    }
    return true;
}
