// The capture cache on its own: what was stored for a name comes back for
// the same bytes only, a give-up is remembered as one, and past its bounds
// one name at a time gives way, never one found since the clock passed it.
#include <gtest/gtest.h>

#include <string>

#include "capture_cache.h"

namespace {

CaptureCache::Captured captured(size_t start, size_t length)
{
    CaptureCache::Captured groups;
    groups.found = true;
    groups.groups = { regex_engine::Span { start, length }, regex_engine::Span {} };
    return groups;
}

TEST(CaptureCache, AnswersForTheSameBytesOnly)
{
    CaptureCache cache;
    cache.insert("pump1", captured(0, 4));
    cache.insert("pump2", captured(1, 3));
    CaptureCache::Captured givenUp;
    cache.insert("tank", givenUp);
    for (const char* name : { "pump1", "pump2", "pump1", "pump1" }) {
        SCOPED_TRACE(name);
        const CaptureCache::Captured* found = cache.find(name);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->found);
        EXPECT_EQ(found->groups[0].start, name == std::string("pump1") ? 0u : 1u);
        EXPECT_FALSE(found->groups[1].matched());
    }
    ASSERT_NE(cache.find("tank"), nullptr);
    EXPECT_FALSE(cache.find("tank")->found) << "a give-up is remembered as one";
    EXPECT_EQ(cache.find("pump"), nullptr);
    EXPECT_EQ(cache.find("pump12"), nullptr);
    cache.clear();
    EXPECT_EQ(cache.find("tank"), nullptr) << "the name found last, after clear()";
    EXPECT_EQ(cache.find("pump1"), nullptr);
    cache.insert("tank", captured(2, 2));
    ASSERT_NE(cache.find("tank"), nullptr);
    EXPECT_TRUE(cache.find("tank")->found) << "what is stored after clear() replaces what was before";
}

TEST(CaptureCache, ReplacesOneNameAtATimePastItsBounds)
{
    const struct {
        const char* what;
        size_t nameBytes;
        size_t names; // as many as it holds
    } cases[] = {
        { "as many names as it holds", 8, CaptureCache::maxEntries },
        // Each name counts with its two groups' spans.
        { "as many bytes as it holds", 1u << 16,
            CaptureCache::maxTotalBytes / ((1u << 16) + 2 * sizeof(regex_engine::Span)) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        CaptureCache cache;
        auto nameOf = [&](size_t i) {
            std::string digits = std::to_string(i);
            return std::string(row.nameBytes - digits.size(), 'n') + digits;
        };
        for (size_t i = 0; i < row.names; ++i)
            cache.insert(nameOf(i), captured(i % 7, 1));
        ASSERT_EQ(cache.size(), row.names);
        EXPECT_LE(cache.bytesHeld(), CaptureCache::maxTotalBytes);
        // Every third name is found before each insert, and no other: none
        // of them gives way.
        const size_t more = 20;
        for (size_t step = 0; step < more; ++step) {
            for (size_t i = 0; i < row.names; i += 3)
                ASSERT_NE(cache.find(nameOf(i)), nullptr) << "name " << i << " gave way, found since";
            cache.insert(nameOf(row.names + step), captured(1, 2));
            ASSERT_EQ(cache.size(), row.names) << "one name gave way for it";
            ASSERT_LE(cache.bytesHeld(), CaptureCache::maxTotalBytes);
        }
        size_t gone = 0;
        for (size_t i = 0; i < row.names + more; ++i) {
            const CaptureCache::Captured* found = cache.find(nameOf(i));
            if (!found) {
                ++gone;
                continue;
            }
            EXPECT_EQ(found->groups[0].start, i < row.names ? i % 7 : 1u) << "name " << i;
        }
        EXPECT_EQ(gone, more);
    }
}

// A name whose bytes and groups take more than a quarter of the bound is
// kept as the recent one only.
TEST(CaptureCache, ANameTooLongIsKeptAsTheRecentOneOnly)
{
    CaptureCache cache;
    cache.insert("pump1", captured(0, 4));
    std::string huge(CaptureCache::maxNameBytes, 'h');
    const CaptureCache::Captured& kept = cache.insert(huge, captured(3, 3));
    EXPECT_EQ(kept.groups[0].start, 3u);
    EXPECT_EQ(cache.size(), 1u);
    ASSERT_NE(cache.findRecent(huge), nullptr);
    EXPECT_EQ(cache.findRecent(huge)->groups[0].start, 3u);
    EXPECT_EQ(cache.find(huge), nullptr) << "not stored";
    ASSERT_NE(cache.find("pump1"), nullptr);
}

} // namespace
