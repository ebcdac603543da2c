/*
 * Holds what every mail operation shares: the presenter, the busy test, and a mailbox setup built
 * from the stored transport factory, stop flag, bounds and pipeline window. The secret masks sit
 * behind a mutex because mailboxes working on threads of their own hand their masks back through
 * KeepMasks.
 */
#include "operations/mail_work.h"

#include "accounts/connection_settings.h"
#include "base/ascii.h"
#include "net/socket_transport.h"
#include "operations/layer.h"

namespace quillmere::operations {

CMailWork::CMailWork(const SParts& parts)
    : parts_(parts), transports_([] { return std::make_unique<CSocketTransport>(); }) {}

CMailWork::~CMailWork() = default;

void CMailWork::SetEvents(std::unique_ptr<IMailEvents> events) {
    // A null presenter is ignored, so the one set before stays in place.
    if (events) events_ = std::move(events);
}

bool CMailWork::RefuseIfBusy() {
    if (!Busy()) return false;
    Events().RefusedBusy();
    return true;
}

SMailboxSetup CMailWork::Setup(IMailboxPort& port, IMailboxEvents& events) const {
    SMailboxSetup setup;
    setup.transports = transports_;
    setup.stop = &parts_.ctx.stopFlag;
    setup.bounds = bounds_;
    setup.window = window_;
    setup.port = &port;
    setup.events = &events;
    return setup;
}

std::string CMailWork::HostKey(const SAccount& account) {
    std::string host;
    int port = 0;
    // When the Host cell does not split into host and port, the whole cell is used, lower-cased
    // the same way.
    return ascii::Lower(SplitHostCell(account.host, host, port) ? host : account.host);
}

void CMailWork::KeepMasks(const CSecretMasks& masks) {
    const std::lock_guard<std::mutex> lock(masksMutex_);
    masks_.Add(masks);
}

void CMailWork::AddSecret(const std::string& secret) {
    if (secret.empty()) return;
    const std::lock_guard<std::mutex> lock(masksMutex_);
    masks_.Add({secret});
}

std::string CMailWork::HideSecrets(std::string text) const {
    const std::lock_guard<std::mutex> lock(masksMutex_);
    return masks_.Hide(std::move(text));
}

}  // namespace quillmere::operations
