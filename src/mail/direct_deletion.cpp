#include "app/app_core.h"
#include "mail/mail_client.h"

// Placeholder until direct deletion lands: refuse clearly.
bool CMailClient::DeleteDirect(int) {
    app_.ui.MessageBox("Direct deletion is not available in this build yet.");
    return false;
}
