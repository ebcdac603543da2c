#pragma once
// A transport that passes everything through to another one and keeps a
// copy of every byte the client wrote: what crossed the network. Under TLS it
// sees the encrypted records, so a test can assert what went out readable.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "pop3/transport.h"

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
