#pragma once
// The POP3 conversations of the program: validation and log-in of an account
// row, the check loop, header retrieval, and both ways of deleting on the
// server. One connection at a time; a command that would start a second
// conversation while one runs is refused (see Busy()).

#include <memory>
#include <string>

class CAppCore;
class CPopSocket;

class CMailClient {
public:
    explicit CMailClient(CAppCore& app);
    ~CMailClient();

    // True while a conversation runs (its waits pump events, so a second
    // command can arrive meanwhile).
    bool Busy() const { return busy_; }

    bool ValidateAccount(int row);
    bool LogIn(int row, bool withUidl);
    void CheckMarkedAccounts();
    void CheckThisAccount(int row, int col);
    bool RetrieveHeaders(int row);
    bool RequestStat();
    bool DeleteDirect(int row);
    void DeleteMarkedMessages();

    long mailCount = 0;
    std::string uidlListing;

private:
    CAppCore& app_;
    std::unique_ptr<CPopSocket> socket_;
    bool busy_ = false;
};
