#include "key_index.h"

#include <algorithm>
#include <iterator>

#include "logger.h"
#include "match_cache.h"
#include "unaligned_words.h"

namespace {

using unaligned_words::load32;

constexpr size_t runBytes = sizeof(uint32_t); // as load32 reads them
// Longer names are tried against every key filed under a run, rather than
// looked up by each four bytes they hold.
constexpr size_t runNameLimit = 256;

// The run a key is filed under, when it has one long enough.
const std::string* fileableRun(const KeyMatcher& matcher)
{
    if (!matcher.fileable())
        return nullptr;
    const std::string* run = matcher.literals().longestRun();
    return run && run->size() >= runBytes ? run : nullptr;
}

// A key the set answers rather than its run: one DFA of many such keys dies
// within a few bytes of a name that none of them can match, and costs a
// lookup a byte on any name, where a name holding a run that many keys share
// meets each of them one by one. Keys whose matches may open with an
// unbounded repetition stay alive at every byte, and the states of a DFA of
// many of them multiply: those are filed by their run.
bool inOnePass(const KeyMatcher& matcher)
{
    return matcher.pattern()->automaton() && !matcher.pattern()->opensWithLoop();
}

// FNV-1a, one byte at a time, so that a name's openings of every length are
// hashed in one pass.
constexpr uint64_t prefixHashStart = 14695981039346656037ull;
inline uint64_t prefixHashStep(uint64_t hash, char byte)
{
    return (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
}

uint64_t prefixHash(const std::string& text, size_t length)
{
    uint64_t hash = prefixHashStart;
    for (size_t i = 0; i < length; ++i)
        hash = prefixHashStep(hash, text[i]);
    return hash;
}

void sortOnce(std::vector<int32_t>& positions)
{
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// Candidates gathered from several filings, in table order, each once; most
// names have one or none, and pay no call.
inline void ascendingOnce(std::vector<int32_t>& positions)
{
    if (positions.size() > 1)
        sortOnce(positions);
}

// Fibonacci hashing into the run bits: the high bits of the product depend
// on all four bytes.
inline size_t runBit(uint32_t run) { return (run * 2654435769u) >> (32 - KeyIndex::runBitBits); }

} // namespace

void KeyIndex::build(const HintTable& table, LoadedMatchers&& loaded)
{
    m_entries.clear();
    m_matchers.clear();
    m_plainSlots.clear();
    m_patternKeysAnyStart.clear();
    m_patternKeysByPrefix.clear();
    m_prefixLengths.clear();
    m_patternKeysByRun.clear();
    m_runBits.reset();
    m_patternKeysWithRun.clear();
    m_set = regex_engine::PatternSet();
    m_setKeys.clear();
    m_warnedSetSpent = false;
    m_memory.dropStates();
    m_entries.reserve(table.size());
    m_matchers.reserve(table.size());
    for (const auto& entry : table) {
        const std::string& key = entry.first;
        int32_t position = static_cast<int32_t>(m_matchers.size());
        auto found = loaded.find(&entry);
        m_entries.push_back(&entry);
        // Loading hands over a matcher for every entry it stores, unless it
        // was cut short between the two.
        m_matchers.push_back(found != loaded.end() ? std::move(found->second) : KeyMatcher::create(key));
        const KeyMatcher& matcher = m_matchers.back();
        // A pattern whose matches all begin with a known text is filed under it.
        const key_syntax::RequiredLiterals& literals = matcher.literals();
        bool knownStart = matcher.fileable() && literals.known && !literals.prefix.empty();
        if (matcher.plain()) {
            // Filed once the table is read, when their count is known.
        } else if (knownStart) {
            size_t length = std::min(literals.prefix.size(), maxPrefixBytes);
            m_patternKeysByPrefix[prefixHash(literals.prefix, length)].push_back(position);
            m_prefixLengths.push_back(length);
        } else if (const std::string* run = inOnePass(matcher) ? nullptr : fileableRun(matcher)) {
            const char* lastFour = run->data() + run->size() - runBytes;
            bool isLong = run->size() >= 2 * runBytes;
            uint32_t last = load32(lastFour);
            m_patternKeysByRun[last].push_back({ position, isLong, isLong ? load32(lastFour - runBytes) : 0 });
            m_runBits.set(runBit(last));
            m_patternKeysWithRun.push_back(position);
        } else if (m_set.add(*matcher.pattern(), position)) {
            // Filed keys are tried a few at a time, each for less than what
            // one pass of the set costs; the set takes those every name
            // would otherwise be tried against.
            m_setKeys.push_back(position);
        } else {
            m_patternKeysAnyStart.push_back(position);
        }
    }
    fillPlainSlots();
    std::sort(m_prefixLengths.begin(), m_prefixLengths.end());
    m_prefixLengths.erase(std::unique(m_prefixLengths.begin(), m_prefixLengths.end()), m_prefixLengths.end());
    // A set that cannot be built answers no name: its keys are then walked.
    m_set.compile();
}

void KeyIndex::fillPlainSlots()
{
    size_t plain = 0;
    for (const KeyMatcher& matcher : m_matchers)
        plain += matcher.plain();
    size_t size = 16;
    while (size < 2 * plain)
        size *= 2;
    m_plainSlots.assign(size, { 0, noMatch });
    for (size_t position = 0; position < m_matchers.size(); ++position) {
        if (!m_matchers[position].plain())
            continue;
        size_t hash = MatchCache::hashOf(m_entries[position]->first);
        size_t i = hash & (size - 1);
        while (m_plainSlots[i].position != noMatch)
            i = (i + 1) & (size - 1);
        m_plainSlots[i] = { MatchCache::tagOf(hash), static_cast<int32_t>(position) };
    }
}

int32_t KeyIndex::plainKey(const std::string& name, size_t hash) const
{
    size_t mask = m_plainSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const PlainSlot& slot = m_plainSlots[i];
        if (slot.position == noMatch)
            return noMatch;
        if (slot.tag == MatchCache::tagOf(hash) && m_entries[slot.position]->first == name)
            return slot.position;
    }
}

void KeyIndex::warnSetSpent(size_t nameBytes)
{
    if (m_quiet || m_warnedSetSpent)
        return;
    m_warnedSetSpent = true;
    Logger::getLogger()->warn("Matching an asset name of %zu bytes against the %zu keys matched in one pass, the "
                              "first of them '%s', was given up: the reading had spent the %llu steps of work that "
                              "one reading may take, so no key after them is tried either and the reading passes on "
                              "without a hint",
        nameBytes, m_setKeys.size(), m_entries[m_setKeys.front()]->first.c_str(),
        static_cast<unsigned long long>(regex_engine::WorkBudget::readingSteps));
}

int32_t KeyIndex::firstMatch(const std::string& name)
{
    regex_engine::WorkBudget work;
    return firstMatch(name, MatchCache::hashOf(name), work);
}

int32_t KeyIndex::firstMatch(const std::string& name, size_t hash, regex_engine::WorkBudget& work)
{
    // A plain key equal to the name bounds the walk: only pattern keys before
    // it in table order can still come first.
    int32_t bound = static_cast<int32_t>(m_matchers.size());
    int32_t plain = plainKey(name, hash);
    if (plain != noMatch)
        bound = plain;
    static const std::vector<int32_t> none;
    // One pass gives every automaton key that matches; the first of them
    // bounds the walk as a plain key does. A set that cannot answer for this
    // name has its keys walked with the others.
    const std::vector<int32_t>* setKeys = &none;
    if (!m_setKeys.empty() && m_setKeys.front() < bound) {
        int32_t hit;
        regex_engine::Outcome outcome = m_set.firstMatch(name, m_memory, work, hit);
        if (outcome == regex_engine::Outcome::Match) {
            bound = std::min(bound, hit);
        } else if (work.spent()) {
            warnSetSpent(name.size());
            return noMatch;
        } else if (outcome == regex_engine::Outcome::GivenUp)
            setKeys = &m_setKeys;
    }
    // Of the other patterns, only those filed under an opening of the name,
    // those filed under a run of bytes that the name holds, and those filed
    // under neither can match it. The lists ascend: walked together, they
    // give those keys in table order.
    const std::vector<int32_t>* byPrefix = &none;
    size_t prefixLists = 0;
    uint64_t openingHash = prefixHashStart;
    size_t hashed = 0;
    for (size_t length : m_prefixLengths) {
        if (length > name.size())
            break;
        for (; hashed < length; ++hashed)
            openingHash = prefixHashStep(openingHash, name[hashed]);
        auto found = m_patternKeysByPrefix.find(openingHash);
        if (found == m_patternKeysByPrefix.end() || found->second.front() >= bound)
            continue;
        if (prefixLists++ == 0) {
            byPrefix = &found->second;
            continue;
        }
        if (prefixLists == 2)
            m_prefixCandidates.assign(byPrefix->begin(), byPrefix->end());
        m_prefixCandidates.insert(m_prefixCandidates.end(), found->second.begin(), found->second.end());
        byPrefix = &m_prefixCandidates;
    }
    if (prefixLists > 1)
        ascendingOnce(m_prefixCandidates);
    const std::vector<int32_t>* byRun = &m_runCandidates;
    m_runCandidates.clear();
    bool runKeysCanComeFirst = !m_patternKeysWithRun.empty() && m_patternKeysWithRun.front() < bound;
    if (runKeysCanComeFirst && name.size() > runNameLimit) {
        byRun = &m_patternKeysWithRun;
    } else if (runKeysCanComeFirst) {
        // Held in locals: the candidates' stores could otherwise alias them.
        const char* bytes = name.data();
        const size_t windows = name.size() >= runBytes ? name.size() - runBytes + 1 : 0;
        const std::bitset<runBitCount>& bits = m_runBits;
        for (size_t at = 0; at < windows; ++at) {
            uint32_t window = load32(bytes + at);
            if (!bits[runBit(window)])
                continue;
            auto found = m_patternKeysByRun.find(window);
            if (found == m_patternKeysByRun.end())
                continue;
            uint32_t before = at >= runBytes ? load32(bytes + at - runBytes) : 0;
            for (const RunKey& key : found->second) {
                if (!key.hasBefore || (at >= runBytes && before == key.before))
                    m_runCandidates.push_back(key.position);
            }
        }
        ascendingOnce(m_runCandidates);
    }
    const std::vector<int32_t>* lists[] = { &m_patternKeysAnyStart, byPrefix, byRun, setKeys };
    size_t next[] = { 0, 0, 0, 0 };
    for (;;) {
        int32_t position = bound;
        size_t from = 0;
        for (size_t list = 0; list < std::size(lists); ++list) {
            if (next[list] < lists[list]->size() && (*lists[list])[next[list]] < position) {
                position = (*lists[list])[next[list]];
                from = list;
            }
        }
        if (position >= bound)
            break;
        ++next[from];
        if (m_matchers[position].matches(name, m_memory, work))
            return position;
        if (work.spent())
            return noMatch;
    }
    return bound < static_cast<int32_t>(m_matchers.size()) ? bound : noMatch;
}
