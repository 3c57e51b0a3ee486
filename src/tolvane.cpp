// TolvaneFilter: loading hint rules, matching asset names against their keys,
// building the hint text and handing readings on.
//
// Keys are compiled once per configuration. Keys that are plain names (no
// character with a meaning in the ECMAScript grammar) are compared by
// equality; the rest run in the library's polynomial-time mode, which neither
// recurses per input character nor backtracks exponentially. Keys with a
// back-reference cannot run in that mode and are tried only on names short
// enough for the backtracking matcher. The first key in table order that
// matches an asset name is remembered per name until the rules change.
//
// Before a pattern key's matcher runs, the name is checked against literal
// texts the key forces on every name it matches (a prefix, a suffix, runs in
// between): most keys that cannot match a name are passed over that way.
#include "tolvane.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "asset_tracker.h"
#include "json_string.h"
#include "logger.h"
#include "unaligned_words.h"

namespace {

// The backtracking matcher recurses at least once per character; longer
// names are not tried against keys that need it.
constexpr size_t backtrackingNameLimit = 4096;
// Within that length it can still recurse once per state per character and
// take exponential time on nested repetition: a match that would come closer
// than this to the end of the thread's stack, or take more steps, is given up.
constexpr size_t backtrackingStackReserve = 256u << 10;
constexpr size_t backtrackingStepLimit = 500000;
// Keys without back-references are matched by the polynomial matcher, which
// carries a copy of its state for every live position and costs several
// times what backtracking does on the keys operators write. Names up to this
// length are tried with backtracking first, with a budget of steps that is
// ample for such keys; a try that runs out of it, or of the stack it may
// take, is dropped for the polynomial matcher, so the time stays bounded and
// the answer is the same.
constexpr size_t firstTryNameLimit = 256;
constexpr size_t firstTryStepsPerByte = 32;
constexpr size_t firstTryBaseSteps = 1024;
constexpr size_t firstTryStackBytes = 64u << 10;
// The library compiles a key by recursive descent, one level per term of a
// sequence and several per group; keys deeper than this are refused before
// they can exhaust the stack.
constexpr size_t compileDepthLimit = 4000;
// No expression holds more states than the library's limit of 100000, so no
// repetition count or back-reference number above it can compile.
constexpr size_t largestCount = 100000;
// Remembered outcomes are dropped once their names take this many bytes.
constexpr size_t outcomeBytesLimit = 4u << 20;

constexpr unsigned ruleParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

bool isPlainName(const std::string& key) { return key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos; }

// Literal texts that every name a key matches in full must hold, read from
// the key's text: a prefix, a suffix and, between them and in this order,
// inner runs. Only a top-level sequence read with certainty counts: a key
// with a top-level alternation, or with any construct this reading does not
// follow exactly, gives no condition, so no key is ever passed over for a
// name it could match.
struct LiteralCondition {
    bool known = false;
    bool exact = false; // the key stands for its literal text alone, kept in `prefix`
    std::string prefix;
    std::string suffix;
    std::vector<std::string> inner;

    bool admits(const std::string& name) const
    {
        if (exact)
            return name == prefix;
        size_t size = name.size();
        // Prefix and suffix come from different atoms, so they cannot overlap.
        if (prefix.size() + suffix.size() > size)
            return false;
        if (std::memcmp(name.data(), prefix.data(), prefix.size()) != 0
            || std::memcmp(name.data() + size - suffix.size(), suffix.data(), suffix.size()) != 0)
            return false;
        std::string_view between(name.data() + prefix.size(), size - prefix.size() - suffix.size());
        size_t from = 0;
        for (const std::string& run : inner) {
            size_t at = between.find(run, from);
            if (at == std::string_view::npos)
                return false;
            from = at + run.size();
        }
        return true;
    }
};

constexpr size_t npos = std::string::npos;

// "\c" makes the next character, whatever it is, a literal: it could hide a
// bracket or a parenthesis, so keys using it are not read.
bool escapeIsReadable(const std::string& key, size_t at) { return at + 1 < key.size() && key[at + 1] != 'c'; }

// The index just past the bracket expression opening at `at`, or npos.
size_t skipBracket(const std::string& key, size_t at)
{
    size_t i = at + 1;
    if (i < key.size() && key[i] == '^')
        ++i;
    while (i < key.size()) {
        char c = key[i];
        if (c == ']')
            return i + 1;
        if (c == '\\') {
            if (!escapeIsReadable(key, i))
                return npos;
            i += 2;
        } else if (c == '[' && i + 1 < key.size() && std::strchr(":.=", key[i + 1]) && key[i + 1] != '\0') {
            // "[:name:]", "[.name.]" and "[=name=]" end at their delimiter and ']'.
            size_t close = key.find(std::string { key[i + 1], ']' }, i + 2);
            if (close == npos)
                return npos;
            i = close + 2;
        } else {
            ++i;
        }
    }
    return npos;
}

// The index just past the group opening at `at`, or npos.
size_t skipGroup(const std::string& key, size_t at)
{
    int depth = 0;
    size_t i = at;
    while (i < key.size()) {
        char c = key[i];
        if (c == '\\') {
            if (!escapeIsReadable(key, i))
                return npos;
            i += 2;
        } else if (c == '[') {
            i = skipBracket(key, i);
            if (i == npos)
                return npos;
        } else {
            ++i;
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return i;
        }
    }
    return npos;
}

constexpr int other = -1;

LiteralCondition literalCondition(const std::string& key)
{
    // The top-level atoms in order: a literal character, or `other` for
    // anything else (a group, a class, an assertion, a repeated atom).
    std::vector<int> atoms;
    auto repeated = [&atoms] {
        if (!atoms.empty() && atoms.back() != other)
            atoms.pop_back();
        atoms.push_back(other);
    };
    // A leading '^' and a final '$' hold wherever a full match starts and ends.
    size_t i = !key.empty() && key[0] == '^' ? 1 : 0;
    while (i < key.size()) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        switch (c) {
        case '|':
        case ')':
        case ']':
        case '}':
            return {};
        case '(':
        case '[':
            i = c == '(' ? skipGroup(key, i) : skipBracket(key, i);
            if (i == npos)
                return {};
            atoms.push_back(other);
            break;
        case '.':
        case '^':
            atoms.push_back(other);
            ++i;
            break;
        case '$':
            if (i + 1 < key.size())
                atoms.push_back(other);
            ++i;
            break;
        case '*':
        case '+':
        case '?':
            repeated();
            ++i;
            break;
        case '{': {
            size_t close = key.find_first_not_of("0123456789,", i + 1);
            if (close == npos || key[close] != '}')
                return {};
            repeated();
            i = close + 1;
            break;
        }
        case '\\': {
            if (i + 1 >= key.size())
                return {};
            unsigned char escaped = static_cast<unsigned char>(key[i + 1]);
            if (escaped != 0 && std::strchr("dDsSwWbB", escaped))
                atoms.push_back(other);
            else if (escaped >= 0x20 && escaped < 0x7f && !std::isalnum(escaped))
                atoms.push_back(escaped);
            else
                return {}; // control escapes, hex escapes, back-references...
            i += 2;
            break;
        }
        default:
            atoms.push_back(c);
            ++i;
        }
    }

    std::vector<std::string> runs;
    std::string run;
    bool interrupted = false;
    for (int atom : atoms) {
        if (atom != other) {
            run.push_back(static_cast<char>(atom));
            continue;
        }
        interrupted = true;
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    if (runs.empty())
        return {};

    LiteralCondition condition;
    condition.known = true;
    if (!interrupted) {
        condition.exact = true;
        condition.prefix = std::move(runs.front());
        return condition;
    }
    size_t first = 0;
    size_t last = runs.size();
    if (atoms.front() != other)
        condition.prefix = std::move(runs[first++]);
    if (atoms.back() != other && last > first)
        condition.suffix = std::move(runs[--last]);
    condition.inner.assign(std::make_move_iterator(runs.begin() + first), std::make_move_iterator(runs.begin() + last));
    return condition;
}

const std::string tolvaneName = "Tolvane";

// Reads the decimal number at `at`, saturating above the largest count any
// expression can hold, and leaves `at` on the first character after it.
size_t readCount(const std::string& key, size_t& at)
{
    size_t value = 0;
    while (at < key.size() && key[at] >= '0' && key[at] <= '9') {
        value = std::min<size_t>(value * 10 + static_cast<size_t>(key[at] - '0'), largestCount + 1);
        ++at;
    }
    return value;
}

// Why the library's compiler cannot be trusted with a key, or null. It
// recurses once per term of a sequence (until the next '|' of its group) and
// several times per open group; and it reads repetition counts and
// back-reference numbers into a long with no bound check, so large ones wrap
// around or overflow.
const char* unsafeToCompile(const std::string& key)
{
    constexpr size_t groupCost = 7;
    std::vector<size_t> termsPerGroup { 0 };
    size_t depth = 0;
    size_t deepest = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        switch (key[i]) {
        case '(':
            termsPerGroup.push_back(0);
            depth += groupCost;
            break;
        case ')':
            if (termsPerGroup.size() > 1) {
                depth -= termsPerGroup.back() + groupCost;
                termsPerGroup.pop_back();
            }
            ++termsPerGroup.back();
            ++depth;
            break;
        case '|':
            depth -= termsPerGroup.back();
            termsPerGroup.back() = 0;
            break;
        case '[': {
            size_t close = skipBracket(key, i);
            i = close == npos ? key.size() : close - 1;
            ++termsPerGroup.back();
            ++depth;
            break;
        }
        case '\\':
            if (i + 1 < key.size() && key[i + 1] >= '1' && key[i + 1] <= '9') {
                size_t at = i + 1;
                if (readCount(key, at) > largestCount)
                    return "A back-reference number is larger than any expression can hold.";
                i = at - 1;
            } else {
                ++i;
            }
            ++termsPerGroup.back();
            ++depth;
            break;
        case '{': {
            size_t at = i + 1;
            size_t lowest = readCount(key, at);
            size_t highest = 0;
            if (at < key.size() && key[at] == ',') {
                ++at;
                highest = readCount(key, at);
            }
            if (lowest > largestCount || highest > largestCount)
                return "A repetition count is larger than any expression can hold.";
            i = at - 1;
            break;
        }
        default:
            ++termsPerGroup.back();
            ++depth;
        }
        deepest = std::max(deepest, depth);
        if (deepest > compileDepthLimit)
            return "The expression chains or nests more terms than can be compiled safely.";
    }
    return nullptr;
}

// The lowest address this thread's stack may grow to, found once per thread.
const char* stackFloor()
{
    thread_local const char* floor = [] {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &low, &size);
            pthread_attr_destroy(&attributes);
        }
        return static_cast<const char*>(low);
    }();
    return floor;
}

struct MatchGivenUp { };

// Iterates over a name for the backtracking matcher, which reads a character
// on every step: each read counts a step and checks the stack.
class GuardedIterator {
public:
    struct Budget {
        size_t steps;
        const char* stackLimit;
    };

    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    GuardedIterator() = default;
    GuardedIterator(const char* at, Budget* budget)
        : m_at(at)
        , m_budget(budget)
    {
    }

    reference operator*() const
    {
        if (m_budget->steps-- == 0 || static_cast<const char*>(__builtin_frame_address(0)) < m_budget->stackLimit)
            throw MatchGivenUp {};
        return *m_at;
    }
    GuardedIterator& operator++()
    {
        ++m_at;
        return *this;
    }
    GuardedIterator operator++(int)
    {
        GuardedIterator before = *this;
        ++m_at;
        return before;
    }
    GuardedIterator& operator--()
    {
        --m_at;
        return *this;
    }
    GuardedIterator operator--(int)
    {
        GuardedIterator before = *this;
        --m_at;
        return before;
    }
    bool operator==(const GuardedIterator& other) const { return m_at == other.m_at; }
    bool operator!=(const GuardedIterator& other) const { return m_at != other.m_at; }

private:
    const char* m_at = nullptr;
    Budget* m_budget = nullptr;
};

// Up to the step limit, and to the reserve at the end of this thread's stack.
GuardedIterator::Budget backtrackingBudget()
{
    const char* floor = stackFloor();
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    return { backtrackingStepLimit,
        floor && here > floor + backtrackingStackReserve ? floor + backtrackingStackReserve : here };
}

// A first try needs far less stack than any thread has: it is bounded from
// here, with no need to know where the stack ends.
GuardedIterator::Budget firstTryBudget(size_t nameLength)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    auto address = reinterpret_cast<uintptr_t>(here);
    return { firstTryBaseSteps + firstTryStepsPerByte * nameLength,
        address > firstTryStackBytes ? here - firstTryStackBytes : here };
}

// A full match on the backtracking matcher, or false when it had to be given
// up for want of steps or stack.
bool guardedMatch(const std::string& name, const std::regex& pattern, GuardedIterator::Budget budget, bool& givenUp)
{
    givenUp = false;
    try {
        return std::regex_match(
            GuardedIterator(name.data(), &budget), GuardedIterator(name.data() + name.size(), &budget), pattern);
    } catch (const MatchGivenUp&) {
        givenUp = true;
        return false;
    }
}

} // namespace

// A hint's text with the value of every field that holds a macro cut out;
// the cut values are expanded and written afresh for each reading. The
// pieces come from RapidJSON's writer, the values put between them from
// json_string, which writes a string value the same way. This is all the
// pass reads of a rule, so it is kept in one place, one form beside the next:
// the pieces back to back in one string, copies of the cut fields' texts,
// and the rule's texts that the debug message of a match names.
struct TolvaneFilter::HintForm {
    static constexpr size_t maxFields = 3;

    std::string fixed; // piece, (field), piece, ..., piece
    std::array<uint32_t, maxFields + 1> pieceEnds {}; // one more piece than fields
    uint32_t fieldCount = 0;
    const char* key = "";
    const char* group;
    const char* edgeNode;
    const char* device;
    std::array<std::string, maxFields> templates; // the cut fields as stored

    explicit HintForm(const HintValues& hint)
        : group(hint.group.c_str())
        , edgeNode(hint.edgeNode.c_str())
        , device(hint.device.c_str())
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Where each cut field's empty value "" begins in the written text.
        std::array<size_t, maxFields> cutAt {};
        // Values are written as C strings, so each one ends at its first NUL.
        auto value = [&](const std::string& text) {
            if (text.find("${") == std::string::npos) {
                writer.String(text.c_str());
                return;
            }
            writer.String("");
            cutAt[fieldCount] = buffer.GetSize() - 2;
            templates[fieldCount++] = text;
        };
        writer.StartObject();
        writer.Key("Group");
        value(hint.group);
        writer.Key("MessageType");
        writer.String(hint.messageType.c_str());
        writer.Key("EdgeNode");
        value(hint.edgeNode);
        writer.Key("Device");
        value(hint.device);
        writer.EndObject();
        // The pieces are the text around the cut fields' quotes: each field
        // is written quoted in their place.
        std::string_view written(buffer.GetString(), buffer.GetSize());
        size_t start = 0;
        for (uint32_t i = 0; i < fieldCount; ++i) {
            fixed.append(written.substr(start, cutAt[i] - start));
            pieceEnds[i] = static_cast<uint32_t>(fixed.size());
            start = cutAt[i] + 2;
        }
        fixed.append(written.substr(start));
        pieceEnds[fieldCount] = static_cast<uint32_t>(fixed.size());
    }

    // The form of a rule of the table, which also names its key.
    explicit HintForm(const HintTable::value_type& entry)
        : HintForm(entry.second)
    {
        key = entry.first.c_str();
    }
};

// Words of a name, read as they lie in memory whatever their alignment.
using unaligned_words::load32;
using unaligned_words::load64;

// Remembered outcomes: one open-addressing table over blocks of name bytes,
// so a lookup reads one slot and one run of bytes, and a name costs its bytes
// and under two slots of 16 bytes. Full (by names or by bytes), it is
// emptied and refilled; its blocks are kept for the refill. Name bytes live
// in fixed blocks rather than one growing buffer, so no growth ever holds two
// copies of them.
class TolvaneFilter::OutcomeMemory {
public:
    // Eight bytes at a time, the last word overlapping the one before when
    // the length is not a multiple of eight; the length itself is mixed in
    // first, so the overlap cannot make two names of different lengths alike.
    // Asset names are short: a lookup costs hardly more than this.
    static size_t hashOf(std::string_view name)
    {
        const char* bytes = name.data();
        size_t length = name.size();
        uint64_t hash = 0x243F6A8885A308D3ull ^ (length * 0x9E3779B97F4A7C15ull);
        if (length >= 8) {
            const char* last = bytes + length - 8;
            for (; bytes < last; bytes += 8)
                hash = mixIn(hash, load64(bytes));
            hash = mixIn(hash, load64(last));
        } else if (length >= 4) {
            hash = mixIn(hash, uint64_t { load32(bytes) } << 32 | load32(bytes + length - 4));
        } else if (length > 0) {
            hash = mixIn(hash,
                uint64_t { static_cast<unsigned char>(bytes[0]) } << 16
                    | uint64_t { static_cast<unsigned char>(bytes[length / 2]) } << 8
                    | static_cast<unsigned char>(bytes[length - 1]));
        }
        // The 64-bit finaliser of splitmix64: every input bit reaches both
        // the slot index (low bits) and the tag (high bits).
        hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
        hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>(hash ^ (hash >> 31));
    }

    // Whether the name is the one found or stored last: readings of one asset
    // often come in runs, and then no hash is needed.
    bool findLast(std::string_view name, int32_t& position) const
    {
        if (m_last.position == vacant || m_last.length != name.size()
            || !sameBytes(bytesAt(m_last.offset), name.data(), name.size()))
            return false;
        position = m_last.position;
        return true;
    }

    // Start fetching what a lookup of the hash reads first: its slot, and
    // then (once that is likely at hand) the name bytes the slot points to.
    void prefetchSlot(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    }
    void prefetchName(size_t hash) const
    {
        if (m_slots.empty())
            return;
        const Slot& slot = m_slots[hash & (m_slots.size() - 1)];
        if (slot.position != vacant && slot.tag == tagOf(hash))
            __builtin_prefetch(bytesAt(slot.offset));
    }

    bool find(std::string_view name, size_t hash, int32_t& position)
    {
        if (m_slots.empty())
            return false;
        size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == vacant)
                return false;
            if (slot.tag == tagOf(hash) && slot.length == name.size()
                && sameBytes(bytesAt(slot.offset), name.data(), name.size())) {
                position = slot.position;
                m_last = slot;
                return true;
            }
        }
    }

    void insert(std::string_view name, size_t hash, int32_t position)
    {
        bool blockFull = m_usedInBlock + name.size() > blockBytes;
        if (m_count >= outcomeLimit || (blockFull && m_blocksInUse == maxBlocks))
            clear();
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        if (m_blocksInUse == 0 || m_usedInBlock + name.size() > blockBytes) {
            if (m_blocksInUse == m_blocks.size())
                m_blocks.push_back(std::make_unique<char[]>(blockBytes));
            ++m_blocksInUse;
            m_usedInBlock = 0;
        }
        uint32_t offset = static_cast<uint32_t>((m_blocksInUse - 1) * blockBytes + m_usedInBlock);
        std::memcpy(m_blocks[m_blocksInUse - 1].get() + m_usedInBlock, name.data(), name.size());
        m_usedInBlock += name.size();
        size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i].position != vacant)
            i = (i + 1) & mask;
        m_slots[i] = { tagOf(hash), offset, static_cast<uint32_t>(name.size()), position };
        m_last = m_slots[i];
        ++m_count;
    }

    void clear()
    {
        std::fill(m_slots.begin(), m_slots.end(), Slot {});
        m_last = Slot {};
        m_blocksInUse = 0;
        m_usedInBlock = 0;
        m_count = 0;
    }

private:
    static constexpr int32_t vacant = -2;
    static constexpr size_t blockBytes = 64u << 10;
    static constexpr size_t maxBlocks = outcomeBytesLimit / blockBytes;
    static_assert(outcomeNameLimit <= blockBytes, "a remembered name fits in one block");

    struct Slot {
        uint32_t tag = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        int32_t position = vacant;
    };

    // memcmp(...) == 0 for the short lengths of asset names, without a call:
    // words compared in the same way as they are hashed.
    static bool sameBytes(const char* a, const char* b, size_t length)
    {
        if (length >= 8) {
            size_t last = length - 8;
            for (size_t i = 0; i < last; i += 8) {
                if (load64(a + i) != load64(b + i))
                    return false;
            }
            return load64(a + last) == load64(b + last);
        }
        if (length >= 4)
            return load32(a) == load32(b) && load32(a + length - 4) == load32(b + length - 4);
        return length == 0 || (a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1]);
    }
    static uint64_t mixIn(uint64_t hash, uint64_t word)
    {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        return hash ^ (hash >> 29);
    }

    static uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash >> 32); }
    const char* bytesAt(uint32_t offset) const { return m_blocks[offset / blockBytes].get() + offset % blockBytes; }

    void grow()
    {
        std::vector<Slot> old(std::max<size_t>(m_slots.size() * 2, 1024));
        old.swap(m_slots);
        size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.position == vacant)
                continue;
            size_t hash = hashOf(std::string_view(bytesAt(slot.offset), slot.length));
            size_t i = hash & mask;
            while (m_slots[i].position != vacant)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots; // a power of two in size, never more than three quarters in use
    Slot m_last; // vacant when there is none
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_blocksInUse = 0;
    size_t m_usedInBlock = 0;
    size_t m_count = 0;
};

struct TolvaneFilter::CompiledKey {
    enum class Kind { Plain, Polynomial, Backtracking };

    const HintTable::value_type* entry;
    Kind kind;
    std::regex pattern;
    std::regex firstTry; // Polynomial keys: the backtracking form, tried first on short names
    LiteralCondition literals;
    bool warnedTooLong = false;
    bool warnedGivenUp = false;
};

namespace {

constexpr size_t runBytes = sizeof(uint32_t); // as load32 reads them
// Longer names are tried against every key filed under a run, rather than
// looked up by each four bytes they hold.
constexpr size_t runNameLimit = 256;

} // namespace

// The longest run of bytes, inner or final, that every match of a
// polynomial key holds, when its literal text is known.
const std::string* TolvaneFilter::longestRequiredRun(const CompiledKey& key)
{
    if (key.kind != CompiledKey::Kind::Polynomial || !key.literals.known || key.literals.exact)
        return nullptr;
    const std::string* longest = &key.literals.suffix;
    for (const std::string& run : key.literals.inner) {
        if (run.size() > longest->size())
            longest = &run;
    }
    return longest;
}

// Patterns compiled while their rules were checked, by key.
struct TolvaneFilter::ValidatedKeys {
    std::unordered_map<std::string, std::regex> byKey;
};

struct TolvaneFilter::HintWriter {
    std::string text;
    std::array<std::string, HintForm::maxFields> expanded; // one per cut-out field
};

TolvaneFilter::TolvaneFilter(
    const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
    : BriskenFilter(filterName, config, outHandle, output)
    , m_outcomes(std::make_unique<OutcomeMemory>())
    , m_hintWriter(std::make_unique<HintWriter>())
{
    configure();
}

TolvaneFilter::~TolvaneFilter() = default;

bool TolvaneFilter::isValidTopicValue(const std::string& value)
{
    return value.find_first_of("/+#") == std::string::npos;
}

namespace {

// The member's text (up to its first NUL) when it is a string that passes the
// check, nothing otherwise.
bool readMember(
    const rapidjson::Value& rule, const char* member, bool (*check)(const std::string&), std::string& target)
{
    auto found = rule.FindMember(member);
    if (found == rule.MemberEnd() || !found->value.IsString())
        return false;
    std::string text(found->value.GetString());
    if (check && !check(text))
        return false;
    target = std::move(text);
    return true;
}

} // namespace

void TolvaneFilter::configure()
{
    Logger* logger = Logger::getLogger();
    if (!m_config.itemExists("hints")) {
        logger->info("No 'hints' configuration found for filter '%s'. Using default settings.", m_name.c_str());
        return;
    }

    hintTable.clear();
    try {
        compileKeys();
        ValidatedKeys validated;
        std::map<std::string, std::string> entries = m_config.getValueKVList("hints");
        for (const auto& [key, valueText] : entries) {
            if (const char* problem = unsafeToCompile(key)) {
                logger->error("Invalid regular expression for asset name '%s': %s", key.c_str(), problem);
                continue;
            }
            try {
                // A plain name that passed the check above always compiles
                // (each character is a literal, and there are too few for
                // the library's state limit): its compilation is skipped.
                // A pattern's is kept for the matchers.
                if (!isPlainName(key))
                    validated.byKey[key] = std::regex(key, std::regex::ECMAScript);
            } catch (const std::regex_error& error) {
                logger->error("Invalid regular expression for asset name '%s': %s", key.c_str(), error.what());
                continue;
            }

            rapidjson::Document rule;
            rule.Parse<ruleParseFlags>(valueText.c_str());
            if (rule.HasParseError()) {
                logger->error("Error parsing JSON for asset '%s'", key.c_str());
                continue;
            }
            if (!rule.IsObject()) {
                logger->error("Hint value for asset '%s' is not a JSON object", key.c_str());
                continue;
            }

            HintValues hint;
            if (!readMember(rule, "group", isValidTopicValue, hint.group))
                logger->warn("Missing or invalid 'group' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "messageType", nullptr, hint.messageType))
                logger->warn("Missing or invalid 'messageType' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "edgeNode", isValidTopicValue, hint.edgeNode))
                logger->warn("Missing or invalid 'edgeNode' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "device", isValidTopicValue, hint.device))
                logger->warn("Missing or invalid 'device' value for asset '%s'.", key.c_str());

            const HintValues& stored = hintTable[key] = std::move(hint);
            logger->info("Hint for filter '%s' is configured on the asset '%s' with the following values: Group = "
                         "'%s', EdgeNode = '%s', MessageType = '%s', Device = '%s'.",
                m_name.c_str(), key.c_str(), stored.group.c_str(), stored.edgeNode.c_str(), stored.messageType.c_str(),
                stored.device.c_str());
        }
        compileKeys(&validated);
    } catch (...) {
        // The exception is the caller's; the compiled keys must still describe
        // exactly the entries stored before it.
        compileKeys();
        throw;
    }
}

void TolvaneFilter::compileKeys(ValidatedKeys* validated)
{
    m_keys.clear();
    m_hintForms.clear();
    m_plainKeys.clear();
    m_patternKeysAnyStart.clear();
    for (std::vector<int32_t>& positions : m_patternKeysByStart)
        positions.clear();
    m_patternKeysByRun.clear();
    m_patternKeysWithRun.clear();
    m_outcomes->clear();
    m_keys.reserve(hintTable.size());
    m_hintForms.reserve(hintTable.size());
    for (const auto& entry : hintTable) {
        const std::string& key = entry.first;
        int32_t position = static_cast<int32_t>(m_keys.size());
        CompiledKey compiled { &entry, CompiledKey::Kind::Plain, std::regex(), std::regex(), {} };
        bool plain = isPlainName(key);
        if (!plain) {
            std::regex* known = nullptr;
            if (validated) {
                auto found = validated->byKey.find(key);
                if (found != validated->byKey.end())
                    known = &found->second;
            }
            std::regex backtracking = known ? std::move(*known) : std::regex(key, std::regex::ECMAScript);
            try {
                compiled.pattern = std::regex(key, std::regex::ECMAScript | std::regex_constants::__polynomial);
                compiled.kind = CompiledKey::Kind::Polynomial;
                compiled.firstTry = std::move(backtracking);
            } catch (const std::regex_error&) {
                // Only back-references are refused by the polynomial mode.
                compiled.pattern = std::move(backtracking);
                compiled.kind = CompiledKey::Kind::Backtracking;
            }
            compiled.literals = literalCondition(key);
        }
        // A pattern whose matches all begin with a known byte is filed under
        // it. Back-reference keys always stay in the walk: trying one on a
        // name too long for it logs a warning, whatever the name begins with.
        const std::string& prefix = compiled.literals.prefix;
        bool knownStart = compiled.kind == CompiledKey::Kind::Polynomial && compiled.literals.known && !prefix.empty();
        unsigned char start = knownStart ? static_cast<unsigned char>(prefix[0]) : 0;
        m_keys.push_back(std::move(compiled));
        m_hintForms.emplace_back(entry);
        if (plain) {
            m_plainKeys.emplace(key, position);
        } else if (knownStart) {
            m_patternKeysByStart[start].push_back(position);
        } else if (const std::string* run = longestRequiredRun(m_keys.back()); run && run->size() >= runBytes) {
            m_patternKeysByRun[load32(run->data() + run->size() - runBytes)].push_back(position);
            m_patternKeysWithRun.push_back(position);
        } else {
            m_patternKeysAnyStart.push_back(position);
        }
    }
}

void TolvaneFilter::reconfigure(const std::string& newConfig)
{
    Logger::getLogger()->error("New configuration '%s'.", newConfig.c_str());
    setConfig(newConfig);
    configure();
}

bool TolvaneFilter::keyMatches(CompiledKey& key, const std::string& asset)
{
    if (key.kind == CompiledKey::Kind::Backtracking && asset.size() > backtrackingNameLimit) {
        if (!key.warnedTooLong) {
            key.warnedTooLong = true;
            Logger::getLogger()->warn("Asset name of %zu bytes is too long to match against the regular expression "
                                      "'%s', which has a back-reference; names longer than %zu bytes do not match it",
                asset.size(), key.entry->first.c_str(), backtrackingNameLimit);
        }
        return false;
    }
    if (key.literals.known && !key.literals.admits(asset))
        return false;
    bool givenUp = false;
    if (key.kind == CompiledKey::Kind::Polynomial) {
        if (asset.size() <= firstTryNameLimit) {
            bool matched = guardedMatch(asset, key.firstTry, firstTryBudget(asset.size()), givenUp);
            if (!givenUp)
                return matched;
        }
        return std::regex_match(asset, key.pattern);
    }
    bool matched = guardedMatch(asset, key.pattern, backtrackingBudget(), givenUp);
    if (givenUp && !key.warnedGivenUp) {
        key.warnedGivenUp = true;
        Logger::getLogger()->warn("Matching an asset name of %zu bytes against the regular expression '%s', which has "
                                  "a back-reference, was given up after too many steps or too deep a recursion; "
                                  "such names do not match it",
            asset.size(), key.entry->first.c_str());
    }
    return matched;
}

int32_t TolvaneFilter::walkKeys(const std::string& asset)
{
    // A plain key equal to the name bounds the walk: only pattern keys before
    // it in table order can still come first.
    int32_t bound = static_cast<int32_t>(m_keys.size());
    auto plain = m_plainKeys.find(asset);
    if (plain != m_plainKeys.end())
        bound = plain->second;
    // Only patterns filed under the name's first byte, those filed under a
    // run of bytes that the name holds, and those filed under neither can
    // match it. The lists ascend: walked together, they give those keys in
    // table order.
    static const std::vector<int32_t> none;
    const std::vector<int32_t>& byStart
        = asset.empty() ? none : m_patternKeysByStart[static_cast<unsigned char>(asset[0])];
    const std::vector<int32_t>* byRun = &m_runCandidates;
    m_runCandidates.clear();
    bool runKeysCanComeFirst = !m_patternKeysWithRun.empty() && m_patternKeysWithRun.front() < bound;
    if (runKeysCanComeFirst && asset.size() > runNameLimit) {
        byRun = &m_patternKeysWithRun;
    } else if (runKeysCanComeFirst) {
        for (size_t at = 0; at + runBytes <= asset.size(); ++at) {
            auto found = m_patternKeysByRun.find(load32(asset.data() + at));
            if (found != m_patternKeysByRun.end())
                m_runCandidates.insert(m_runCandidates.end(), found->second.begin(), found->second.end());
        }
        std::sort(m_runCandidates.begin(), m_runCandidates.end());
        m_runCandidates.erase(std::unique(m_runCandidates.begin(), m_runCandidates.end()), m_runCandidates.end());
    }
    const std::vector<int32_t>* lists[] = { &m_patternKeysAnyStart, &byStart, byRun };
    size_t next[] = { 0, 0, 0 };
    for (;;) {
        int32_t position = bound;
        size_t from = 0;
        for (size_t list = 0; list < 3; ++list) {
            if (next[list] < lists[list]->size() && (*lists[list])[next[list]] < position) {
                position = (*lists[list])[next[list]];
                from = list;
            }
        }
        if (position >= bound)
            break;
        ++next[from];
        if (keyMatches(m_keys[position], asset))
            return position;
    }
    return bound < static_cast<int32_t>(m_keys.size()) ? bound : noMatch;
}

int32_t TolvaneFilter::firstMatch(const std::string& asset, size_t hash)
{
    int32_t position;
    if (asset.size() > outcomeNameLimit)
        return walkKeys(asset);
    if (m_outcomes->findLast(asset, position) || m_outcomes->find(asset, hash, position))
        return position;
    position = walkKeys(asset);
    m_outcomes->insert(asset, hash, position);
    return position;
}

void TolvaneFilter::ingest(ReadingSet* readingSet)
{
    if (!m_enabled) {
        Logger::getLogger()->debug(
            "Filter %s is not enabled, passing the readings set to the next filter or output", m_name.c_str());
        (*m_func)(m_data, readingSet);
        return;
    }
    std::vector<Reading*> out;
    out.reserve(readingSet->getAllReadingsPtr()->size());
    ingest(readingSet->getAllReadingsPtr(), out);
    delete readingSet;
    ReadingSet* passedOn = new ReadingSet(&out);
    (*m_func)(m_data, passedOn);
}

void TolvaneFilter::ingest(std::vector<Reading*>* in, std::vector<Reading*>& out)
{
    Logger* logger = Logger::getLogger();
    const std::vector<Reading*>& readings = *in;
    // Names are hashed two readings ahead, and what their lookups read is
    // fetched meanwhile; a name equal to the one before it keeps its hash.
    size_t hashes[3] = {};
    auto hashAhead = [&](size_t i) {
        const std::string& name = readings[i]->getAssetName();
        if (i > 0 && name == readings[i - 1]->getAssetName())
            hashes[i % 3] = hashes[(i - 1) % 3];
        else
            hashes[i % 3] = name.size() <= outcomeNameLimit ? OutcomeMemory::hashOf(name) : 0;
        m_outcomes->prefetchSlot(hashes[i % 3]);
    };
    for (size_t i = 0; i < 2 && i < readings.size(); ++i)
        hashAhead(i);
    for (size_t i = 0; i < readings.size(); ++i) {
        if (i + 2 < readings.size())
            hashAhead(i + 2);
        if (i + 1 < readings.size())
            m_outcomes->prefetchName(hashes[(i + 1) % 3]);
        Reading* reading = readings[i];
        const std::string& asset = reading->getAssetName();
        int32_t position = firstMatch(asset, hashes[i % 3]);
        if (position == noMatch) {
            logger->debug("No matching hint found for asset '%s'. Skipping Tolvane creation.", asset.c_str());
        } else {
            const HintForm& form = m_hintForms[position];
            logger->debug("Hint for filter '%s' is configured for asset matching regex '%s'. Matched asset: "
                          "'%s'. Creating 'Tolvane' datapoint with the following values: Group = '%s', "
                          "EdgeNode = '%s', Device = '%s'",
                m_name.c_str(), form.key, asset.c_str(), form.group, form.edgeNode, form.device);
            writeHint(form, reading, *m_hintWriter);
            const std::string& text = m_hintWriter->text;
            DatapointValue value(text);
            auto datapoint = std::make_unique<Datapoint>(tolvaneName, value);
            reading->addDatapoint(datapoint.get());
            datapoint.release();
            logger->debug("Tolvane for plugin '%s' is '%s'", m_name.c_str(), text.c_str());
        }
        out.push_back(reading);
    }
    in->clear();
}

std::string TolvaneFilter::applyMacros(const std::string& text, Reading* reading) const
{
    return reading->substitute(text);
}

std::string TolvaneFilter::buildTolvane(const HintValues& hint, Reading* reading) const
{
    HintForm form(hint);
    HintWriter out;
    writeHint(form, reading, out);
    return std::move(out.text);
}

void TolvaneFilter::writeHint(const HintForm& form, Reading* reading, HintWriter& out) const
{
    if (AssetTracker* tracker = AssetTracker::getAssetTracker())
        tracker->addAssetTrackingTuple(m_name, reading->getAssetName(), "Filter");

    // The text is written in place: the string is grown to the most the
    // hint can take and cut to what was written, so its storage, kept from
    // reading to reading, is only ever filled, never copied into.
    std::string& text = out.text;
    std::array<size_t, HintForm::maxFields> lengths;
    size_t room = form.fixed.size();
    for (uint32_t i = 0; i < form.fieldCount; ++i) {
        std::string& expanded = out.expanded[i];
        expanded = applyMacros(form.templates[i], reading);
        // A value ends at its first NUL, as a C string does.
        lengths[i] = std::strlen(expanded.c_str());
        room += json_string::quotedRoom(lengths[i]);
    }
    text.resize(room);
    char* cursor = text.data();
    const char* fixed = form.fixed.data();
    auto put = [&cursor, fixed](uint32_t begin, uint32_t end) {
        std::memcpy(cursor, fixed + begin, end - begin);
        cursor += end - begin;
    };
    put(0, form.pieceEnds[0]);
    for (uint32_t i = 0; i < form.fieldCount; ++i) {
        cursor = json_string::writeQuoted(cursor, out.expanded[i].data(), lengths[i]);
        put(form.pieceEnds[i], form.pieceEnds[i + 1]);
    }
    text.resize(static_cast<size_t>(cursor - text.data()));
}
