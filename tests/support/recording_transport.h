#pragma once
// A transport that passes everything through to another one and keeps a
// copy of every byte the client wrote: what crossed the network. Under TLS it
// sees the encrypted records, so a test can assert what went out readable.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "net/transport.h"
#include "support/layers.h"

class CRecordingTransport : public CTransport {
public:
    // `sent` collects the bytes written, over every connection that shares it.
    CRecordingTransport(std::unique_ptr<CTransport> inner, std::shared_ptr<std::string> sent)
        : inner_(std::move(inner)), sent_(std::move(sent)) {}

    bool Connect(const std::string& host, int port) override { return inner_->Connect(host, port); }
    EIo Read(std::string& into, Clock::time_point deadline) override {
        return inner_->Read(into, deadline);
    }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        const EIo io = inner_->Write(bytes, written, deadline);
        sent_->append(bytes.substr(0, std::min(written, bytes.size())));
        return io;
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    const std::string& LastError() const override { return inner_->LastError(); }
    int LastErrno() const override { return inner_->LastErrno(); }
    bool HostNotFound() const override { return inner_->HostNotFound(); }
    Clock::time_point Now() const override { return inner_->Now(); }

private:
    std::unique_ptr<CTransport> inner_;
    std::shared_ptr<std::string> sent_;
};

// A transport that keeps what the client wrote turn by turn: a turn is every
// byte written between two reads that brought something, so a client that
// waits for each reply writes one command per turn, and one that pipelines
// several. The first turn is what went after the greeting was read.
class CTurnRecordingTransport : public CTransport {
public:
    using Turns = std::vector<std::string>;
    // `turns` collects the turns of every connection that shares it.
    CTurnRecordingTransport(std::unique_ptr<CTransport> inner, std::shared_ptr<Turns> turns)
        : inner_(std::move(inner)), turns_(std::move(turns)) {}

    bool Connect(const std::string& host, int port) override { return inner_->Connect(host, port); }
    EIo Read(std::string& into, Clock::time_point deadline) override {
        const std::size_t before = into.size();
        const EIo io = inner_->Read(into, deadline);
        if (into.size() > before) replied_ = true;
        return io;
    }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        const EIo io = inner_->Write(bytes, written, deadline);
        if (written == 0) return io;
        if (replied_ || turns_->empty()) turns_->emplace_back();
        replied_ = false;
        turns_->back().append(bytes.substr(0, std::min(written, bytes.size())));
        return io;
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    const std::string& LastError() const override { return inner_->LastError(); }
    int LastErrno() const override { return inner_->LastErrno(); }
    bool HostNotFound() const override { return inner_->HostNotFound(); }
    Clock::time_point Now() const override { return inner_->Now(); }

private:
    std::unique_ptr<CTransport> inner_;
    std::shared_ptr<Turns> turns_;
    bool replied_ = false;
};

// A transport that ends the whole process at one chosen moment of the
// client's conversation, the way a kill -9 or a power cut would: at once,
// with no destructor run and nothing flushed. Tests run the client in a
// child process (a death test) and then look at what it left on disk.
//
//   BeforeWriting  when the client writes bytes holding `trigger`, before
//                  any of them goes out;
//   AfterWriting   right after such bytes went out;
//   AfterReading   at the client's next use of the connection (read, write
//                  or close) once the bytes it has read hold `trigger`:
//                  the reply has arrived and nothing the client does after
//                  reading it gets done.
class CKillingTransport : public CTransport {
public:
    enum class EWhen { BeforeWriting, AfterWriting, AfterReading };
    static constexpr int kExitCode = 86;

    CKillingTransport(std::unique_ptr<CTransport> inner, EWhen when, std::string trigger)
        : inner_(std::move(inner)), when_(when), trigger_(std::move(trigger)) {}

    bool Connect(const std::string& host, int port) override { return inner_->Connect(host, port); }
    EIo Read(std::string& into, Clock::time_point deadline) override {
        KillIfRead();
        const std::size_t before = into.size();
        const EIo io = inner_->Read(into, deadline);
        read_ += into.substr(before);
        return io;
    }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        KillIfRead();
        const bool hit = bytes.find(trigger_) != std::string_view::npos;
        if (hit && when_ == EWhen::BeforeWriting) Kill();
        const EIo io = inner_->Write(bytes, written, deadline);
        if (hit && when_ == EWhen::AfterWriting) Kill();
        return io;
    }
    void Close() override {
        KillIfRead();
        inner_->Close();
    }
    bool IsOpen() const override { return inner_->IsOpen(); }
    const std::string& LastError() const override { return inner_->LastError(); }
    int LastErrno() const override { return inner_->LastErrno(); }
    bool HostNotFound() const override { return inner_->HostNotFound(); }
    Clock::time_point Now() const override { return inner_->Now(); }

private:
    [[noreturn]] static void Kill() { ::_exit(kExitCode); }
    void KillIfRead() {
        if (when_ == EWhen::AfterReading && read_.find(trigger_) != std::string::npos) Kill();
    }

    std::unique_ptr<CTransport> inner_;
    EWhen when_;
    std::string trigger_;
    std::string read_;
};

// A transport that loses the end of one reply, as a connection that breaks
// at the worst moment does: once the client has written bytes holding
// `trigger`, the server's next reply line is read whole from the real
// server (so the server has acted on the command), only its first `keep`
// bytes reach the client, and the connection ends.
class CCutReplyTransport : public CTransport {
public:
    CCutReplyTransport(std::unique_ptr<CTransport> inner, std::string trigger, std::size_t keep)
        : inner_(std::move(inner)), trigger_(std::move(trigger)), keep_(keep) {}

    bool Connect(const std::string& host, int port) override { return inner_->Connect(host, port); }
    EIo Read(std::string& into, Clock::time_point deadline) override {
        if (!armed_) return inner_->Read(into, deadline);
        if (cut_) return EIo::Closed;
        std::string line;
        while (line.find("\r\n") == std::string::npos) {
            const EIo io = inner_->Read(line, deadline);
            if (io != EIo::Ok) return io;
        }
        into += line.substr(0, keep_);
        cut_ = true;
        inner_->Close();
        return EIo::Ok;
    }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        const EIo io = inner_->Write(bytes, written, deadline);
        if (bytes.find(trigger_) != std::string_view::npos) armed_ = true;
        return io;
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return !cut_ && inner_->IsOpen(); }
    const std::string& LastError() const override { return inner_->LastError(); }
    int LastErrno() const override { return inner_->LastErrno(); }
    bool HostNotFound() const override { return inner_->HostNotFound(); }
    Clock::time_point Now() const override { return inner_->Now(); }

private:
    std::unique_ptr<CTransport> inner_;
    std::string trigger_;
    std::size_t keep_;
    bool armed_ = false;
    bool cut_ = false;
};
