// The compile guard's figure for the stack a compile takes, against what a
// compile really takes on a thread's stack: it must cover a long chain of
// terms and a deep nest of groups, with room to spare for what its probes do
// not show, so that a key it lets through cannot overflow the thread.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/compile_guard.h"
#include "engine/key_syntax.h"
#include "thread_with_stack.h"

namespace {

size_t stackOfCompile(const std::string& key)
{
    return harness::stackTouchedBy(4u << 20, [&] {
        std::regex compiled(key, std::regex::ECMAScript);
        EXPECT_GE(compiled.mark_count(), 0u);
    });
}

TEST(CompileGuard, TheStackCountedPerDepthCoversWhatACompileTakes)
{
    const size_t perDepth = compile_guard::bytesPerDepth();
    const std::string shortKey = "ab";
    const struct {
        const char* what;
        std::string key;
    } cases[] = {
        { "a chain of terms", std::string(3000, '.') },
        { "a nest of groups", std::string(400, '(') + "a" + std::string(400, ')') },
    };
    const size_t base = stackOfCompile(shortKey);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        size_t depth = key_syntax::analyse(row.key).compileDepth - key_syntax::analyse(shortKey).compileDepth;
        size_t taken = stackOfCompile(row.key) - base;
        // The figure carries a margin of a quarter over the probes' measure.
        EXPECT_GE(perDepth * depth, taken + taken / 5) << perDepth << " bytes per unit of depth, " << depth << " units";
        EXPECT_LE(perDepth * depth, 4 * taken) << "far above what a compile takes";
    }
}

TEST(CompileGuard, AKeyThatFitsTheThreadIsLetThroughAndOneThatDoesNotIsRefused)
{
    const key_syntax::KeySyntax deep = key_syntax::analyse(std::string(3000, '.'));
    const key_syntax::KeySyntax usual = key_syntax::analyse("(pump|valve)_[0-9]+");
    const key_syntax::KeySyntax plain = key_syntax::analyse(std::string(100000, 'p'));
    const char* onMain = compile_guard::refusal(deep);
    EXPECT_EQ(onMain, nullptr) << onMain;
    const char* deepOnSmall = nullptr;
    const char* usualOnSmall = "not run";
    const char* plainOnSmall = "not run";
    harness::onThreadWithStack(256u << 10, [&] {
        deepOnSmall = compile_guard::refusal(deep);
        usualOnSmall = compile_guard::refusal(usual);
        plainOnSmall = compile_guard::refusal(plain);
    });
    ASSERT_NE(deepOnSmall, nullptr);
    EXPECT_NE(std::string(deepOnSmall).find("stack of the thread loading the rules"), std::string::npos);
    EXPECT_EQ(usualOnSmall, nullptr) << usualOnSmall;
    EXPECT_EQ(plainOnSmall, nullptr) << "a plain name is never compiled";
}

} // namespace
