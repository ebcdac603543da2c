#include "messages/offline_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

void PutU16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

void PutString(std::string& out, std::string_view s) {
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

// Where the bytes come from: the whole file in memory, or the file itself,
// read a block at a time.
class CByteSource {
public:
    virtual ~CByteSource() = default;
    // Bytes not yet taken.
    virtual std::uint64_t Remaining() const = 0;
    // Copies the next `n` bytes (n <= Remaining()) to `dst`; false when they
    // could not be read.
    virtual bool Take(char* dst, std::size_t n) = 0;
};

class CStringSource : public CByteSource {
public:
    explicit CStringSource(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t Remaining() const override { return bytes_.size() - pos_; }
    bool Take(char* dst, std::size_t n) override {
        std::memcpy(dst, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

class CFileSource : public CByteSource {
public:
    CFileSource(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
    std::uint64_t Remaining() const override { return left_; }
    bool Take(char* dst, std::size_t n) override {
        while (n > 0) {
            if (at_ == have_) {
                // A large string goes straight to its place.
                if (n >= sizeof buffer_) {
                    if (!ReadSome(dst, n, n)) return false;
                    left_ -= n;
                    return true;
                }
                if (!ReadSome(buffer_, 1, sizeof buffer_)) return false;
            }
            const std::size_t k = std::min(n, have_ - at_);
            std::memcpy(dst, buffer_ + at_, k);
            at_ += k;
            dst += k;
            n -= k;
            left_ -= k;
        }
        return true;
    }

private:
    // Reads at least `least` and at most `most` bytes to `dst` (into the
    // buffer when `dst` is it).
    bool ReadSome(char* dst, std::size_t least, std::size_t most) {
        std::size_t got = 0;
        while (got < least) {
            const ssize_t r = ::read(fd_, dst + got, most - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;   // a read error, or the file shrank
            got += static_cast<std::size_t>(r);
        }
        if (dst == buffer_) {
            at_ = 0;
            have_ = got;
        }
        return true;
    }

    int fd_;
    std::uint64_t left_;
    char buffer_[1 << 20];
    std::size_t at_ = 0, have_ = 0;
};

// A cursor over the file's bytes that never reads past the end.
class CByteReader {
public:
    explicit CByteReader(CByteSource& source) : source_(source) {}

    std::uint64_t Remaining() const { return source_.Remaining(); }
    // True once the source failed to give bytes it should have had.
    bool Failed() const { return failed_; }

    bool U8(std::uint32_t& v) {
        unsigned char b[1];
        if (!Take(b, 1)) return false;
        v = b[0];
        return true;
    }
    bool U16(std::uint32_t& v) {
        unsigned char b[2];
        if (!Take(b, 2)) return false;
        v = b[0] | (std::uint32_t{b[1]} << 8);
        return true;
    }
    bool U32(std::uint32_t& v) {
        unsigned char b[4];
        if (!Take(b, 4)) return false;
        v = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
            (std::uint32_t{b[3]} << 24);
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
            s.resize(need);
            return Take(s.data(), need) ? ERead::Ok : ERead::Truncated;
        }
        std::string pairs(need, '\0');
        if (!Take(pairs.data(), need)) return ERead::Truncated;
        s.resize(len);
        for (std::uint32_t i = 0; i < len; ++i) {
            const auto low = static_cast<unsigned char>(pairs[2 * i]);
            const auto high = static_cast<unsigned char>(pairs[2 * i + 1]);
            const std::uint32_t ch = low | (std::uint32_t{high} << 8);
            s[i] = ch < 256 ? static_cast<char>(ch) : '?';
        }
        return ERead::Ok;
    }

private:
    bool Take(void* dst, std::size_t n) {
        if (failed_ || Remaining() < n) return false;
        if (!source_.Take(static_cast<char*>(dst), n)) failed_ = true;
        return !failed_;
    }

    CByteSource& source_;
    bool failed_ = false;
};

// The header of a version 2 file: a version 1 count of -1, then "QMSG".
constexpr char kMarker[8] = {'\xFF', '\xFF', '\xFF', '\xFF', 'Q', 'M', 'S', 'G'};

bool Decode(CByteSource& source, const std::function<void(SOfflineRecord&&)>& onRecord,
            std::string& error, std::uint32_t* versionRead) {
    error.clear();
    if (versionRead) *versionRead = 0;
    CByteReader in(source);
    const bool empty = in.Remaining() == 0;
    auto readFailed = [&] {
        error = "the file could not be read to its end";
        return false;
    };

    std::uint32_t raw = 0;
    if (!in.U32(raw)) {
        if (in.Failed()) return readFailed();
        error = empty ? "the file is empty" : "the file ends inside the record count";
        return false;
    }
    std::uint32_t version = kOfflineVersion1;
    if (raw == 0xFFFFFFFFu) {
        // -1 is no count of any file: either the header of version 2 or a
        // damaged version 1 count, told apart by the four bytes after it.
        // A file cut inside the marker says so rather than calling a count
        // negative that may only have been cut short.
        unsigned char tag[4] = {};
        std::size_t got = 0;
        bool marker = true;
        for (; got < 4 && marker; ++got) {
            std::uint32_t b = 0;
            if (!in.U8(b)) {
                if (in.Failed()) return readFailed();
                break;
            }
            tag[got] = static_cast<unsigned char>(b);
            marker = tag[got] == static_cast<unsigned char>(kMarker[4 + got]);
        }
        if (!marker) {
            error = "negative record count -1";
            return false;
        }
        if (got < 4) {
            error = "the file ends inside its header";
            return false;
        }
        if (!in.U32(version) || !in.U32(raw)) {
            if (in.Failed()) return readFailed();
            error = "the file ends inside its header";
            return false;
        }
        if (version < kOfflineVersion2) {
            error = "the file names version " + std::to_string(version) + " in its header";
            return false;
        }
        if (version > kOfflineVersion2) {
            error = "version " + std::to_string(version) + " is newer than this program reads";
            return false;
        }
    }
    if (versionRead) *versionRead = version;
    const auto count = static_cast<std::int32_t>(raw);
    if (count < 0) {
        error = "negative record count " + std::to_string(count);
        return false;
    }

    const std::string of = " of " + std::to_string(count);
    for (std::int32_t i = 1; i <= count; ++i) {
        SOfflineRecord r;
        ERead res = in.String(r.status);
        if (res == ERead::Ok) res = in.String(r.account);
        if (res == ERead::Ok) res = in.String(r.uid);
        if (res == ERead::Ok) res = in.String(r.text);
        if (version >= kOfflineVersion2) {
            if (res == ERead::Ok) res = in.String(r.accountId);
            if (res == ERead::Ok) res = in.String(r.folder);
            if (res == ERead::Ok) res = in.U32(r.uidValidity) ? ERead::Ok : ERead::Truncated;
        }
        if (in.Failed()) return readFailed();
        if (res == ERead::Truncated) {
            error = "the file ends inside record " + std::to_string(i) + of;
            return false;
        }
        if (res == ERead::Malformed) {
            error = "record " + std::to_string(i) + of + " has a malformed string length";
            return false;
        }
        onRecord(std::move(r));
    }

    if (in.Remaining() > 0) {
        const std::uint64_t extra = in.Remaining();
        error = std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") +
                " the last of the " + std::to_string(count) + " records";
        return false;
    }
    return true;
}

}  // namespace

COfflineFileWriter::COfflineFileWriter(Sink sink, std::uint32_t version)
    : sink_(std::move(sink)), first_(version == kOfflineVersion1) {}

bool COfflineFileWriter::Begin(std::size_t count) {
    // The count field is a signed 32-bit integer; a list that long cannot be
    // built, but never write a count that disagrees with the records.
    constexpr std::size_t kMaxRecords = std::numeric_limits<std::int32_t>::max();
    left_ = count < kMaxRecords ? count : kMaxRecords;
    // A block passes on once it holds kBlockBytes; with room for one more
    // stored text besides, the buffer is made once and never doubled.
    buffer_.reserve(kBlockBytes + (128u << 10));
    if (!first_) {
        buffer_.append(kMarker, sizeof kMarker);
        PutU32(buffer_, kOfflineVersion2);
    }
    PutU32(buffer_, static_cast<std::uint32_t>(left_));
    return true;
}

bool COfflineFileWriter::Add(const SOfflineRecordRef& r) {
    if (failed_) return false;
    if (left_ == 0) return true;   // past the count: never written
    --left_;
    PutString(buffer_, r.status);
    PutString(buffer_, r.account);
    PutString(buffer_, r.uid);
    PutString(buffer_, r.text);
    if (!first_) {
        PutString(buffer_, r.accountId);
        PutString(buffer_, r.folder);
        PutU32(buffer_, r.uidValidity);
    }
    return buffer_.size() < kBlockBytes || Pass();
}

bool COfflineFileWriter::Finish() { return !failed_ && (buffer_.empty() || Pass()); }

bool COfflineFileWriter::Pass() {
    if (!sink_(buffer_)) failed_ = true;
    buffer_.clear();
    return !failed_;
}

std::string EncodeOfflineFile(const std::vector<SOfflineRecord>& records, std::uint32_t version) {
    std::string out;
    COfflineFileWriter writer(
        [&](std::string_view block) {
            out.append(block);
            return true;
        },
        version);
    writer.Begin(records.size());
    for (const SOfflineRecord& r : records)
        writer.Add({r.status, r.account, r.uid, r.text, r.accountId, r.folder, r.uidValidity});
    writer.Finish();
    return out;
}

bool DecodeOfflineFile(const std::string& bytes, std::vector<SOfflineRecord>& records,
                       std::string& error, std::uint32_t* version) {
    records.clear();
    // Every record takes at least four bytes (four empty strings; ten in
    // version 2), so a count beyond that is damaged; reserve only what the
    // bytes could hold.
    auto u32At = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24);
    };
    const bool second = bytes.size() >= sizeof kMarker + 8 &&
                        bytes.compare(0, sizeof kMarker, kMarker, sizeof kMarker) == 0;
    const std::size_t countAt = second ? sizeof kMarker + 4 : 0;
    if (bytes.size() >= countAt + 4) {
        const auto count = static_cast<std::int32_t>(u32At(countAt));
        const std::size_t fits = (bytes.size() - countAt - 4) / (second ? 10 : 4);
        if (count > 0)
            records.reserve(static_cast<std::size_t>(count) < fits ? static_cast<std::size_t>(count)
                                                                   : fits);
    }
    CStringSource source(bytes);
    return Decode(
        source, [&](SOfflineRecord&& r) { records.push_back(std::move(r)); }, error, version);
}

bool DecodeOfflineFileFrom(int fd, std::uint64_t size,
                           const std::function<void(SOfflineRecord&&)>& onRecord,
                           std::string& error) {
    // The source holds a 1 MiB buffer: on the heap, not the stack.
    auto source = std::make_unique<CFileSource>(fd, size);
    return Decode(*source, onRecord, error, nullptr);
}

}  // namespace quillmere::messages
