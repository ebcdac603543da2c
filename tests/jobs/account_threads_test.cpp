// The threads of several accounts at once: at most `width` at work, at
// most two of one server's, and the first account not started always the
// next to start, so that one held back for its server lets the next ones
// go meanwhile. The owner's thread plays the window: at each of its turns
// it lets one account end, once the accounts it expects have begun.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "base/context.h"
#include "jobs/account_threads.h"
#include "operations/mail_work.h"
#include "support/recording_ui.h"
#include "support/layers.h"

namespace {

struct SAtWork {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> begun;            // in the order they began
    std::vector<bool> released;
    std::map<std::string, int> running;
    std::map<std::string, int> peak;
    int total = 0;
    int peakTotal = 0;
};

}  // namespace

TEST(AccountThreadsTest, AtMostTwoOfOneServerAndTheFirstWaitingGoesFirst) {
    const std::vector<std::string> hosts = {"x", "x", "x", "y", "x", "y"};
    const int width = 3;
    CRecordingUi ui;
    CContext ctx(ui);
    SAtWork w;
    w.released.assign(hosts.size(), false);
    std::size_t releasedCount = 0;
    ctx.yield = [&] {
        std::lock_guard<std::mutex> lock(w.mutex);
        // One ends once every account that could begin has begun.
        const bool allBegun = w.begun.size() == hosts.size();
        if (!allBegun && w.begun.size() < releasedCount + width) return;
        for (int k : w.begun) {
            if (w.released[static_cast<std::size_t>(k)]) continue;
            w.released[static_cast<std::size_t>(k)] = true;
            ++releasedCount;
            w.changed.notify_all();
            return;
        }
    };
    std::vector<std::function<void()>> tasks;
    for (std::size_t k = 0; k < hosts.size(); ++k) {
        tasks.push_back([&, k] {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.begun.push_back(static_cast<int>(k));
            w.peak[hosts[k]] = std::max(w.peak[hosts[k]], ++w.running[hosts[k]]);
            w.peakTotal = std::max(w.peakTotal, ++w.total);
            w.changed.wait(lock, [&] { return w.released[k]; });
            --w.running[hosts[k]];
            --w.total;
        });
    }
    CAccountThreads threads(ctx);
    threads.Run(std::move(tasks), width, hosts, CMailWork::kPerHost);

    // 0 and 1 take both of x's places, so 2 waits and 3 (y) goes ahead;
    // each end lets the first account that may begin begin. The threads of
    // one wave may reach their first line in any order, so each wave is
    // read as a set, and x's waiting accounts in the order they came.
    ASSERT_EQ(w.begun.size(), hosts.size());
    std::vector<int> firstWave(w.begun.begin(), w.begun.begin() + width);
    std::sort(firstWave.begin(), firstWave.end());
    EXPECT_EQ(firstWave, (std::vector<int>{0, 1, 3}));
    const auto at = [&](int k) { return std::find(w.begun.begin(), w.begun.end(), k) - w.begun.begin(); };
    EXPECT_LT(at(2), at(4));
    EXPECT_EQ(w.peak["x"], 2);
    EXPECT_EQ(w.peakTotal, width);
    EXPECT_EQ(w.total, 0);
}

TEST(AccountThreadsTest, ServersAreCountedByHostNameInAnyCase) {
    struct SCase {
        const char* host;
        const char* key;
    };
    for (const SCase& c : std::vector<SCase>{{"Mail.Example.ORG", "mail.example.org"},
                                             {"mail.example.org:995", "mail.example.org"},
                                             {"MAIL.example.org:110", "mail.example.org"},
                                             {"127.0.0.1:2110", "127.0.0.1"}}) {
        SAccount account;
        account.host = c.host;
        EXPECT_EQ(CMailWork::HostKey(account), c.key) << c.host;
    }
}
