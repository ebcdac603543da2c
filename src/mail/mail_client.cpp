#include "mail/mail_client.h"

#include "app/app_core.h"
#if __has_include("mail/pop_socket.h")
#include "mail/pop_socket.h"
#else
class CPopSocket {};
#endif

// Skeleton until the POP3 conversation lands: every conversation refuses
// with a clear message instead of pretending to work.
namespace {
void NotYet(CAppCore& app) {
    app.ui.MessageBox("Mail server operations are not available in this build yet.");
}
}  // namespace

CMailClient::CMailClient(CAppCore& app) : app_(app) {}
CMailClient::~CMailClient() = default;

bool CMailClient::ValidateAccount(int) { return false; }
bool CMailClient::LogIn(int, bool) { NotYet(app_); return false; }
void CMailClient::CheckMarkedAccounts() { NotYet(app_); }
void CMailClient::CheckThisAccount(int, int) { NotYet(app_); }
bool CMailClient::RetrieveHeaders(int) { NotYet(app_); return false; }
bool CMailClient::RequestStat() { return false; }
