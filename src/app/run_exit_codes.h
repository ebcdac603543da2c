#pragma once
// Exit statuses of quillmere-cli, chosen so that a timer, cron or a script
// can tell a run that should simply be tried again from one that needs the
// user. The numbers above 2 are those of <sysexits.h> for the same causes,
// which systemd and cron users already know.
#include "app/layer.h"

namespace quillmere::app {

namespace RunExit {
constexpr int kOk = 0;              // everything asked for was done
constexpr int kAccountFailed = 1;   // at least one account failed (the others were served)
constexpr int kUsage = 2;           // the command line was wrong
constexpr int kBusy = 75;           // the working folder is locked by another program (EX_TEMPFAIL)
constexpr int kNoCredentials = 77;  // a password could not be had: keyring locked or absent (EX_NOPERM)
constexpr int kConfiguration = 78;  // the working files or settings are unusable (EX_CONFIG)
}  // namespace RunExit

}  // namespace quillmere::app
