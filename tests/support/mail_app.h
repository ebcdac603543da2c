#pragma once
// A whole program core in a fresh working folder for the POP3 tests: the
// recording user interface, an empty account table, and short ways to fill
// account rows and read back what the check left in them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "net/socket_transport.h"
#include "messages/message_row.h"
#include "support/counted_transport.h"
#include "support/recording_ui.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

class CMailApp {
public:
    CMailApp() {
        char tmpl[] = "/tmp/qm-mail-XXXXXX";
        if (!mkdtemp(tmpl)) ADD_FAILURE() << "mkdtemp failed";
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        ui.HookYields(app.Context());
        app.Start(dir);
        // One account after the other, as the scripted servers' transcripts
        // and the tests of Stop between accounts expect; a test of accounts
        // at once asks for them (Mail().SetParallel).
        app.Settings().parallelAccounts = 1;
        // The sample rows of a first start would be checked too.
        app.Accounts().sheet.ClearAll();
        for (auto& p : app.Accounts().passwords) p.clear();
    }
    ~CMailApp() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(dir, ec);
    }
    CMailApp(const CMailApp&) = delete;
    CMailApp& operator=(const CMailApp&) = delete;

    // Fills account row `row`; `check` is its check cell ("check" marks it).
    // The account connects in plain text (the scripted servers and the
    // plain Dovecot port speak no TLS) unless `security` says otherwise.
    void SetAccount(int row, const std::string& name, const std::string& host,
                    const std::string& user, const std::string& password,
                    const std::string& check = "check", ESecurity security = ESecurity::None) {
        auto& s = app.Accounts().sheet;
        s.SetCellText(row, AccountCol::Check, check);
        s.SetCellText(row, AccountCol::Name, name);
        s.SetCellText(row, AccountCol::Host, host);
        s.SetCellText(row, AccountCol::User, user);
        s.SetCellText(row, AccountCol::Email, user + "@example.com");
        if (!host.empty()) app.Accounts().SetSecurity(row, security);
        ASSERT_TRUE(app.Accounts().SetPassword(row, password)) << password;
    }

    std::string Cell(int row, int col) const { return app.Accounts().sheet.CellText(row, col); }
    std::string Check(int row) const { return Cell(row, AccountCol::Check); }
    std::string Info(int row) const { return Cell(row, AccountCol::Info); }
    const std::string& Status() const { return app.Accounts().statusLine; }
    const std::string& HeaderStatus() const { return app.Headers().statusLine; }
    int Rows() const { return app.Headers().RowCount(); }
    std::string Row(int row, int col) const { return app.Headers().sheet.CellText(row, col); }
    // The stored text of the message listed in `row`.
    std::string Stored(int row) const {
        return app.Headers().messages.Text(app.Headers().MessageNumberOfRow(row));
    }
    // The core's mail operations; until a test gives them a server, their
    // connections are sockets (counted, as every connection here is).
    CMailCommands& Mail() {
        if (!counting_) Use([] { return std::make_unique<CSocketTransport>(); });
        return app.Mail();
    }
    // A connection of the core's is still open.
    bool SocketOpen() const { return open_->load() > 0; }
    // Every connection of the core goes to `server`'s scripts from now on.
    void Use(const std::shared_ptr<CScriptedServer>& server) {
        Use([server] { return server->NewTransport(); });
    }
    void Use(std::function<std::unique_ptr<CTransport>()> make) {
        counting_ = true;
        app.Mail().SetTransportFactory([make = std::move(make), open = open_] {
            return std::make_unique<CCountedTransport>(make(), open);
        });
    }

    CRecordingUi ui;
    CAppCore app{ui};
    std::string dir;

private:
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
    bool counting_ = false;
    std::filesystem::path previous_;
};
