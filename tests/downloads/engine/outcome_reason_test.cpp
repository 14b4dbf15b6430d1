#include "downloads/engine/outcome_reason.h"
#include "downloads/engine/download_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace tb::downloads {
namespace {

// The window, the queue and the command line all word a failure from this table: an outcome
// without a row would reach the user as a bare "下载失败", two sharing a row would say the
// wrong thing for one of them.
TEST(OutcomeReason, EveryFailureHasAReasonOfItsOwnInBothLanguages)
{
    std::set<std::string_view> chinese;
    std::set<std::string_view> english;
    for (int outcome = kOutcomeStopped; outcome <= kOutcomeServerBusy; ++outcome) {
        EXPECT_FALSE(outcomeReason(outcome).empty()) << outcome;
        EXPECT_FALSE(outcomeReasonInEnglish(outcome).empty()) << outcome;
        chinese.insert(outcomeReason(outcome));
        english.insert(outcomeReasonInEnglish(outcome));
    }
    EXPECT_EQ(chinese.size(), std::size_t(kOutcomeServerBusy));
    EXPECT_EQ(english.size(), std::size_t(kOutcomeServerBusy));
    EXPECT_EQ(outcomeReason(kOutcomeConnectFailed), "无法连接服务器");
    EXPECT_EQ(outcomeReasonInEnglish(kOutcomeConnectFailed), "the server could not be reached");
    for (int notAFailure : {int(kOutcomeComplete), kOutcomeServerBusy + 1, -1}) {
        EXPECT_TRUE(outcomeReason(notAFailure).empty()) << notAFailure;
        EXPECT_TRUE(outcomeReasonInEnglish(notAFailure).empty()) << notAFailure;
    }
}

}  // namespace
}  // namespace tb::downloads
