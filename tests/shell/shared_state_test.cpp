/*
 * Checks that globalInitialiser gives an empty shared state, that exitCallback releases it even
 * when called twice, and that initialising again starts over from the defaults.
 */
#include <gtest/gtest.h>

#include "shell/shared_state.h"

namespace tb::shell {
namespace {

TEST(SharedState, StartsEmptyAndIsReleasedOnceEvenWhenTheExitCallbackRunsAgain)
{
    globalInitialiser();
    SharedState& state = sharedState();
    EXPECT_EQ(state.currentPage, 0);
    EXPECT_EQ(state.listMode, 0);
    EXPECT_TRUE(state.pageText.empty());
    EXPECT_TRUE(state.savePath.empty());
    EXPECT_EQ(state.reportedSize.load(), 0.0);
    EXPECT_EQ(state.matcher.matchCount(), 0);
    // The default is one connection, not zero.
    EXPECT_EQ(state.taskSettings.connections, 1);

    state.currentPage = 7;
    state.pageText = "page";
    state.matcher.execute("a", "aaa");
    exitCallback();
    exitCallback();  // nothing left to release: no double free

    // Initialising again must drop the 7, the "page" and the matches set before the release.
    globalInitialiser();
    EXPECT_EQ(sharedState().currentPage, 0);
    EXPECT_TRUE(sharedState().pageText.empty());
    EXPECT_EQ(sharedState().matcher.matchCount(), 0);
    exitCallback();
}

}  // namespace
}  // namespace tb::shell
