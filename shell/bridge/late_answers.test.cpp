#include <shell/bridge/late_answers.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Answers = shell::LateAnswers<std::unique_ptr<std::string>>;
using Wait = Answers::Wait;

// A waiter named by its text; `sent` collects what reached each one.
struct Page {
    Answers late;
    std::vector<std::string> sent;

    void answer(std::uint64_t id, std::string text)
    {
        if (auto ready = late.answer(id, std::move(text)))
            sent.push_back(*ready->waiter + "=" + ready->answer);
    }
    Wait wait(std::uint64_t id, char const* name)
    {
        auto waiter = std::make_unique<std::string>(name);
        std::string text;
        auto result = late.wait(id, waiter, text);
        if (result == Wait::Ready)
            sent.push_back(*waiter + "=" + text);
        if (result != Wait::Waiting) {
            EXPECT_TRUE(waiter) << "a waiter that was not kept stays the caller's";
        }
        return result;
    }
};

TEST(LateAnswers, WhicheverComesSecondCompletesTheCall)
{
    Page page;
    auto first = page.late.expect();
    auto second = page.late.expect();
    EXPECT_NE(first, second);

    page.answer(first, "tone");            // answered before asked
    EXPECT_EQ(page.wait(first, "a"), Wait::Ready);
    EXPECT_EQ(page.wait(second, "b"), Wait::Waiting); // asked before answered
    page.answer(second, "ttwo");
    EXPECT_EQ(page.sent, (std::vector<std::string> { "a=tone", "b=ttwo" }));
    EXPECT_EQ(page.late.size(), 0u) << "nothing is kept once a call is complete";

    // Each call completes once: asking or answering again does nothing.
    EXPECT_EQ(page.wait(first, "c"), Wait::Unknown);
    page.answer(second, "tagain");
    EXPECT_EQ(page.sent.size(), 2u);
}

TEST(LateAnswers, UnknownNumbersAndAnEarlierPageGetNothing)
{
    Page page;
    EXPECT_EQ(page.wait(0, "never given"), Wait::Unknown);
    EXPECT_EQ(page.wait(99, "never given"), Wait::Unknown);

    auto waited = page.late.expect();
    auto answered = page.late.expect();
    EXPECT_EQ(page.wait(waited, "old page"), Wait::Waiting);
    EXPECT_EQ(page.wait(waited, "asked twice"), Wait::Unknown);
    page.answer(answered, "tkept");
    page.late.clear(); // a new page

    page.answer(waited, "tlate");
    EXPECT_EQ(page.wait(answered, "new page"), Wait::Unknown);
    EXPECT_TRUE(page.sent.empty());
    // Numbers are never given twice, so a new page's calls never meet an old answer.
    EXPECT_GT(page.late.expect(), answered);
}

}
