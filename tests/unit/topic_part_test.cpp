// The topic part check against the long way of reading UTF-8: every
// sequence of up to three bytes, and four-byte ones around each boundary of
// their ranges, give the same answer, and a fault is reported as the first
// one in the value. The topic's length counts the device only where the
// message type has its level.
#include <gtest/gtest.h>

#include <string>

#include "topic_part.h"
#include "utf8_reference.h"

namespace {

using topic_part::Fault;

std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
        text += static_cast<char>(value);
    return text;
}

TEST(TopicPart, EverySequenceOfUpToThreeBytesIsJudgedAsTheLongWay)
{
    size_t disagreements = 0;
    auto judge = [&disagreements](const std::string& text) {
        bool expected = reference::isUtf8(text);
        if (topic_part::isUtf8(text) != expected && ++disagreements <= 5)
            ADD_FAILURE() << "isUtf8 of " << ::testing::PrintToString(text) << " should be " << expected;
        // Bytes that break a topic part come first; NUL is one of them.
        bool breaking = text.find_first_of(std::string("/+#\0", 4)) != std::string::npos;
        Fault fault = topic_part::firstFault(text);
        if (!breaking && (fault == Fault::none) != expected && ++disagreements <= 5)
            ADD_FAILURE() << "firstFault of " << ::testing::PrintToString(text) << " is " << int(fault);
    };
    for (int a = 0; a < 256; ++a) {
        judge(bytes({ a }));
        for (int b = 0; b < 256; ++b) {
            judge(bytes({ a, b }));
            if (a < 0xC0)
                continue; // no lead byte: the first byte decides
            for (int c = 0; c < 256; ++c)
                judge(bytes({ a, b, c }));
        }
    }
    const int edges[] = { 0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF };
    for (int a = 0xF0; a < 0x100; ++a) {
        for (int b : edges) {
            for (int c : edges) {
                for (int d : edges)
                    judge(bytes({ a, b, c, d }));
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(TopicPart, TheFirstFaultInTheValueIsTheOneReported)
{
    const struct {
        const char* what;
        std::string value;
        Fault fault;
    } cases[] = {
        { "a separator", "a/b", Fault::breakingByte },
        { "a separator after a whole character", "\xc3\xa9/", Fault::breakingByte },
        { "a separator, then a byte that is not UTF-8", "a+\xff", Fault::breakingByte },
        { "a byte that is not UTF-8, then a separator", "\xff#", Fault::notUtf8 },
        { "a sequence cut short by a separator", "\xe2\x82/", Fault::notUtf8 },
        { "NUL", std::string("a\0b", 3), Fault::breakingByte },
        { "nothing wrong", "caf\xc3\xa9-\xf0\x9f\x98\x80", Fault::none },
        { "empty", "", Fault::none },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(topic_part::firstFault(row.value), row.fault);
    }
}

// Long values are tested sixteen bytes at a time: each fault is found
// wherever it sits, in a whole chunk, across the end of one or in the tail.
TEST(TopicPart, AFaultIsFoundWhereverItSitsInALongValue)
{
    const struct {
        const char* what;
        std::string bytes;
        Fault fault;
    } cases[] = {
        { "a separator", "/", Fault::breakingByte },
        { "a plus", "+", Fault::breakingByte },
        { "a hash", "#", Fault::breakingByte },
        { "NUL", std::string(1, '\0'), Fault::breakingByte },
        { "a byte that is never UTF-8", "\xff", Fault::notUtf8 },
        { "a sequence cut short", "\xe2\x82-", Fault::notUtf8 },
        { "a whole character", "\xc3\xa9", Fault::none },
        { "a whole four-byte character", "\xf0\x9f\x98\x80", Fault::none },
        { "a whole character, then a separator", "\xc3\xa9/", Fault::breakingByte },
        { "DEL, which a topic may hold", "\x7f", Fault::none },
    };
    for (const auto& row : cases) {
        for (size_t at = 0; at + row.bytes.size() <= 50; ++at) {
            std::string value(50, 'a');
            value.replace(at, row.bytes.size(), row.bytes);
            SCOPED_TRACE(std::string(row.what) + " at byte " + std::to_string(at));
            EXPECT_EQ(topic_part::firstFault(value), row.fault);
        }
    }
}

TEST(TopicPart, TopicBytesCountTheDeviceOnlyWhereItHasALevel)
{
    const struct {
        const char* messageType;
        bool deviceLevel;
    } cases[] = {
        { "DDATA", true },
        { "DBIRTH", true },
        { "DCMD", true },
        { "", true },
        { "ddata", true },
        { "NDATA", false },
        { "NBIRTH", false },
        { "NCMD", false },
        { "N", false },
        { "STATE", false },
        { "STATES", true },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.messageType);
        EXPECT_EQ(topic_part::hasDeviceLevel(row.messageType), row.deviceLevel);
        // spBv1.0/ggg/<type>/ee[/d...]
        size_t common = 8 + 3 + 1 + std::string(row.messageType).size() + 1 + 2;
        EXPECT_EQ(topic_part::topicBytes(3, row.messageType, 2, 100), common + (row.deviceLevel ? 101 : 0));
    }
    EXPECT_EQ(topic_part::maxTopicBytes, 65535u);
}

} // namespace
