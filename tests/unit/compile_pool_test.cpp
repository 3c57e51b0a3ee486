// Compiling a configuration's keys together, on threads of the pool: each
// key gets exactly what compiling it alone on the loading thread gives, the
// same matcher or the same refusal, in the keys' order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_pool.h"
#include "key_matcher.h"
#include "lone_matcher.h"
#include "thread_with_stack.h"

namespace {

// The outcome of create() on this thread, as createAll() reports it.
compile_pool::Created createdAlone(const std::string& key)
{
    compile_pool::Created created;
    try {
        created.matcher.emplace(KeyMatcher::create(key));
    } catch (const KeyMatcher::Refused& refused) {
        created.refusal = refused.what();
    }
    return created;
}

// Keys of every outcome: plain names, automaton keys, keys the library runs
// alone (a back-reference, a lookahead), invalid ones and unsafe ones, with
// enough patterns among them that the pool is used.
std::vector<std::string> mixedKeys()
{
    std::vector<std::string> keys;
    const char* const shapes[]
        = { "meter-%", "site%_(pump|fan)[0-9]{2}_.*", "(a|b)%\\1", "(?=x)x%.*", "bad%(", "%[z-a]", "(?:a*)*b%" };
    for (size_t i = 0; i < 4 * compile_pool::poolMinimumKeys; ++i) {
        std::string key = shapes[i % std::size(shapes)];
        key.replace(key.find('%'), 1, std::to_string(i));
        keys.push_back(key);
    }
    // Compiled on a main thread's stack, too deep for a small worker's.
    keys.push_back(std::string(500, '(') + "a" + std::string(500, ')'));
    keys.push_back(std::string(3000, '.'));
    return keys;
}

size_t expectAsAlone(const std::vector<std::string>& keys, const std::vector<std::string>& names)
{
    std::vector<const std::string*> pointers;
    for (const std::string& key : keys)
        pointers.push_back(&key);
    std::vector<compile_pool::Created> created = compile_pool::createAll(pointers);
    EXPECT_EQ(created.size(), keys.size());
    if (created.size() != keys.size())
        return 0;
    size_t refused = 0;
    for (size_t at = 0; at < keys.size(); ++at) {
        SCOPED_TRACE("key " + std::to_string(at) + ": " + keys[at].substr(0, 40));
        compile_pool::Created alone = createdAlone(keys[at]);
        EXPECT_EQ(created[at].matcher.has_value(), alone.matcher.has_value()) << alone.refusal << created[at].refusal;
        EXPECT_EQ(created[at].refusal, alone.refusal);
        refused += !alone.matcher;
        if (!alone.matcher || !created[at].matcher)
            continue;
        EXPECT_EQ(&created[at].matcher->key(), &keys[at]) << "the matcher names the key it was given";
        EXPECT_EQ(created[at].matcher->groups(), alone.matcher->groups());
        for (const std::string& name : names)
            EXPECT_EQ(harness::matches(*created[at].matcher, name), harness::matches(*alone.matcher, name)) << name;
    }
    EXPECT_GT(refused, 0u) << "the table should hold refused keys";
    return refused;
}

TEST(CompilePool, EachKeyGetsWhatCompilingItAloneGives)
{
    const std::vector<std::string> names { "meter-0", "site1_pump07_x", "a2a", "b9b", "x3", "aab6", "" };
    expectAsAlone(mixedKeys(), names);
}

// On a loading thread whose stack holds less than the pool's threads do, a
// key too deep for it is refused as compiling it there would refuse it.
TEST(CompilePool, TheLoadingThreadsStackDecides)
{
    const std::vector<std::string> keys = mixedKeys();
    size_t onMainThread = expectAsAlone(keys, {});
    size_t onSmallStack = 0;
    harness::onThreadWithStack(256u << 10, [&] { onSmallStack = expectAsAlone(keys, { "site1_fan10_" }); });
    EXPECT_EQ(onSmallStack, onMainThread + 2) << "the small stack should refuse the two deep keys";
}

} // namespace
