#pragma once
// A transport that passes everything through to another one and keeps a
// copy of every byte the client wrote: what crossed the network. Under TLS it
// sees the encrypted records, so a test can assert what went out readable.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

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
