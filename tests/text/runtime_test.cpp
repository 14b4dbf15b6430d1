/*
 * Tests the platform run-time hooks: the fatal error text and its exit path, the message box
 * handler and the event pump. The fatal text is a heading and a blank line, then an optional
 * number block ending in a blank line, then an optional message line, all with CRLF ends. Death
 * tests run fatalRuntimeError in a child and check its exit status and stderr. The Hooks fixture
 * clears both installed hooks after each test.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tb::platform {
namespace {

// GBK: 运行时出错! / 错误代码： / 错误信息：
constexpr const char* kHeading = "\xD4\xCB\xD0\xD0\xCA\xB1\xB3\xF6\xB4\xED!";
constexpr const char* kNumberLabel = "\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB\xA3\xBA";
constexpr const char* kMessageLabel = "\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA";

TEST(FatalErrorText, HeadingThenNumberAndMessageWhenGiven)
{
    const std::string heading = std::string(kHeading) + "\r\n\r\n";
    EXPECT_EQ(fatalErrorText(std::nullopt, ""), heading);
    EXPECT_EQ(fatalErrorText(4, ""), heading + kNumberLabel + "4\r\n\r\n");
    EXPECT_EQ(fatalErrorText(std::nullopt, "m"), heading + kMessageLabel + "m\r\n");
    EXPECT_EQ(fatalErrorText(-7, "m"), heading + kNumberLabel + "-7\r\n\r\n" + kMessageLabel + "m\r\n");
}

TEST(FatalRuntimeErrorDeathTest, PresentsTheTextThenExitsWithMinusOne)
{
    // The threadsafe style starts a fresh copy of the test binary for each death statement instead
    // of forking this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit with -1 reads back as status 255.
    EXPECT_EXIT(
        {
            setFatalErrorPresenter(
                [](const std::string& text) { fputs(text == fatalErrorText(3, "x") ? "presented" : "wrong text", stderr); });
            fatalRuntimeError(3, "x");
        },
        ::testing::ExitedWithCode(255), "presented");
    // Without a presenter the text goes to stderr.
    EXPECT_EXIT(fatalRuntimeError(std::nullopt, "plain ascii"), ::testing::ExitedWithCode(255), "plain ascii");
    // The exit callbacks registered with atexit do not run.
    EXPECT_EXIT(
        {
            std::atexit([] { fputs("exit callback ran", stderr); });
            fatalRuntimeError(1, "y");
        },
        ::testing::ExitedWithCode(255), "^[^c]*y\r\n$");
}

class Hooks : public ::testing::Test {
protected:
    // Clears both hooks so the next test starts with neither a handler nor a pump.
    void TearDown() override
    {
        setMessageBoxHandler(nullptr);
        setEventPump(nullptr);
    }
};

TEST_F(Hooks, MessageBoxWithoutHandlerAnswersOk) { EXPECT_EQ(showMessageBox("c", 4, "t"), 0); }

TEST_F(Hooks, MessageBoxReachesTheInstalledHandler)
{
    setMessageBoxHandler([](const std::string& content, int style, const std::string& caption) {
        return content == "c" && style == 4 && caption == "t" ? 6 : -1;
    });
    EXPECT_EQ(showMessageBox("c", 4, "t"), 6);
}

TEST_F(Hooks, PumpRunsOnlyWhenInstalled)
{
    pumpEvents();  // nothing installed: returns
    int pumped = 0;
    setEventPump([&] { ++pumped; });
    pumpEvents();
    pumpEvents();
    EXPECT_EQ(pumped, 2);
    setEventPump(nullptr);
    pumpEvents();
    EXPECT_EQ(pumped, 2);
}

}  // namespace
}  // namespace tb::platform
