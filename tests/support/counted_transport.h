#pragma once
// A transport that counts itself among the open connections while it is
// connected, so that a test can see that an operation left none open: every
// mailbox an operation made is gone when it returns, and with it its
// connection, or it is still open.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "net/transport.h"
#include "support/layers.h"

class CCountedTransport : public CTransport {
public:
    CCountedTransport(std::unique_ptr<CTransport> inner, std::shared_ptr<std::atomic<int>> open)
        : inner_(std::move(inner)), open_(std::move(open)) {}
    ~CCountedTransport() override { Uncount(); }
    bool Connect(const std::string& host, int port) override {
        const bool ok = inner_->Connect(host, port);
        if (ok && !counted_) {
            counted_ = true;
            ++*open_;
        }
        return ok;
    }
    EIo Read(std::string& into, Clock::time_point deadline) override { return inner_->Read(into, deadline); }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        return inner_->Write(bytes, written, deadline);
    }
    void Close() override {
        inner_->Close();
        Uncount();
    }
    bool IsOpen() const override { return inner_->IsOpen(); }
    const std::string& LastError() const override { return inner_->LastError(); }
    int LastErrno() const override { return inner_->LastErrno(); }
    bool HostNotFound() const override { return inner_->HostNotFound(); }
    Clock::time_point Now() const override { return inner_->Now(); }

private:
    void Uncount() {
        if (counted_) --*open_;
        counted_ = false;
    }
    std::unique_ptr<CTransport> inner_;
    std::shared_ptr<std::atomic<int>> open_;
    bool counted_ = false;
};

