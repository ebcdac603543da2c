#include "app/app_core.h"
#include "mail/mail_client.h"

// Placeholder until the deletion of marked messages lands: refuse clearly.
void CMailClient::DeleteMarkedMessages() {
    app_.ui.MessageBox("Deleting marked messages is not available in this build yet.");
}
