/*
 * Searches for a name that two NFAs both accept, and lists the fixed texts that the names of one
 * NFA begin with. The search runs both NFAs in step over pairs of state sets, trying one byte per
 * class of bytes the sets treat alike, and ends with a shortest common name, a proof that there is
 * none, or no answer once its steps are spent. The listing grows texts byte by byte while the next
 * byte is known, and stops at limits on count and length.
 */
#include "intersection.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <vector>

namespace intersection {

using byte_regex::ByteSet;

namespace {

// How readable a byte is in a witness: lower case first, then digits, upper
// case, the punctuation names hold, other printable bytes, space, the rest.
int readability(unsigned byte)
{
    // The ranks of the groups do not overlap (0-25, 26-35, 36-61, 62-67, 133-226, 300, 400 and
    // up), so no two bytes tie and the sort by rank has one outcome.
    if (byte >= 'a' && byte <= 'z')
        return static_cast<int>(byte - 'a');
    if (byte >= '0' && byte <= '9')
        return 26 + static_cast<int>(byte - '0');
    if (byte >= 'A' && byte <= 'Z')
        return 36 + static_cast<int>(byte - 'A');
    static const char punctuation[] = "_-.:/";
    for (int i = 0; punctuation[i]; ++i) {
        if (byte == static_cast<unsigned char>(punctuation[i]))
            return 62 + i;
    }
    if (byte > ' ' && byte < 0x7f)
        return 100 + static_cast<int>(byte);
    if (byte == ' ')
        return 300;
    return 400 + static_cast<int>(byte);
}

// One side of a pair: the NFA's Bytes states after the moves that take no
// byte, and whether it accepts where the name ends.
struct Side {
    std::vector<uint32_t> core;
    bool accepts = false;
};

class Walk {
public:
    Walk(const nfa::Nfa& a, const nfa::Nfa& b, uint64_t steps)
        : m_nfas { &a, &b }
        , m_limit(steps)
    {
        // Classes of bytes that every set of both NFAs takes alike, each
        // stood for by its most readable byte, in order of readability.
        ByteSet starts;
        // Marks each byte that some set treats differently from the byte before it: a set of 'a'
        // to 'z' marks 'a' and the byte after 'z'. A class is the run from one mark to the next.
        for (const nfa::Nfa* nfa : m_nfas) {
            for (const ByteSet& set : nfa->sets())
                starts |= set ^ (set << 1);
        }
        starts.reset(0);
        std::vector<unsigned> best;
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (byte == 0 || starts[byte])
                best.push_back(byte);
            // If no set has a boundary, all 256 bytes form one class and 'a' stands for it.
            if (readability(byte) < readability(best.back()))
                best.back() = byte;
        }
        m_bytes = best;
        std::sort(
            m_bytes.begin(), m_bytes.end(), [](unsigned x, unsigned y) { return readability(x) < readability(y); });
    }

    // Goes breadth first, with m_pairs as both queue and record: add() appends while the loop
    // advances. The first pair where both sides accept therefore gives a common name of least
    // length, and running out of pairs proves there is none.
    CommonName run()
    {
        std::array<Side, 2> start;
        for (int side = 0; side < 2; ++side) {
            std::vector<uint32_t> kernel { m_nfas[side]->start() };
            if (!made(side, kernel, true, start[side]))
                return notProved();
        }
        if (!alive(start))
            return proved(CommonName::Proof::Disjoint);
        add(start, -1, 0);
        for (size_t at = 0; at < m_pairs.size(); ++at) {
            // The start pair is tested too, so two NFAs that both accept the empty name yield an
            // empty witness.
            if (m_pairs[at].sides[0].accepts && m_pairs[at].sides[1].accepts)
                return witness(at);
            for (unsigned byte : m_bytes) {
                std::array<Side, 2> next;
                bool dead = false;
                for (int side = 0; side < 2 && !dead; ++side) {
                    std::vector<uint32_t>& kernel = m_kernel;
                    kernel.clear();
                    const nfa::Nfa& nfa = *m_nfas[side];
                    for (uint32_t state : m_pairs[at].sides[side].core) {
                        const nfa::State& s = nfa.states()[state];
                        if (nfa.sets()[s.arg][byte])
                            kernel.push_back(s.out);
                    }
                    if (!made(side, kernel, false, next[side]))
                        return notProved();
                    // A name must stay possible on both sides, so once one is dead the other's
                    // closure is not paid for.
                    dead = next[side].core.empty() && !next[side].accepts;
                }
                if (!dead && alive(next))
                    add(next, static_cast<int64_t>(at), byte);
            }
        }
        return proved(CommonName::Proof::Disjoint);
    }

private:
    struct Pair {
        std::array<Side, 2> sides;
        // Smaller than the pair's own index, so following it back always reaches the start.
        int64_t from; // the pair before it, -1 for the start
        unsigned byte; // the byte from there
    };

    static bool alive(const std::array<Side, 2>& sides)
    {
        for (const Side& side : sides) {
            if (side.core.empty() && !side.accepts)
                return false;
        }
        return true;
    }

    // The side's state that `kernel` leads to; false once past the limit.
    bool made(int side, const std::vector<uint32_t>& kernel, bool atStart, Side& out)
    {
        const nfa::Nfa& nfa = *m_nfas[side];
        out.core.clear();
        // The closure runs twice from the same kernel: once as if the name went on, for the states
        // that take a byte, and once as if it ended here, for acceptance. Both runs count as
        // steps, plus one so that an empty kernel is not free.
        nfa::Closure::Result inner = m_closure.run(nfa, kernel.data(), kernel.size(), atStart, false, &out.core);
        nfa::Closure::Result atEnd = m_closure.run(nfa, kernel.data(), kernel.size(), atStart, true, nullptr);
        out.accepts = atEnd.match >= 0;
        m_steps += inner.visited + atEnd.visited + 1;
        return m_steps <= m_limit;
    }

    // Keeps a pair only the first time it is found, which bounds the walk and leaves `from` on a
    // shortest path. Acceptance is part of the key because sides with the same core may differ in
    // it.
    void add(std::array<Side, 2>& sides, int64_t from, unsigned byte)
    {
        std::string key;
        for (const Side& side : sides) {
            key.append(reinterpret_cast<const char*>(side.core.data()), side.core.size() * sizeof(uint32_t));
            key += side.accepts ? '\1' : '\0';
            key += '\2';
        }
        if (!m_seen.emplace(std::move(key), m_pairs.size()).second)
            return;
        m_pairs.push_back({ std::move(sides), from, byte });
    }

    // Collects the bytes from the last pair back to the start, hence the reversal. The start's own
    // byte is a placeholder and is left out.
    CommonName witness(size_t at) const
    {
        CommonName result = proved(CommonName::Proof::Witness);
        for (int64_t pair = static_cast<int64_t>(at); m_pairs[static_cast<size_t>(pair)].from >= 0;
             pair = m_pairs[static_cast<size_t>(pair)].from)
            result.name += static_cast<char>(m_pairs[static_cast<size_t>(pair)].byte);
        std::reverse(result.name.begin(), result.name.end());
        return result;
    }

    CommonName proved(CommonName::Proof proof) const
    {
        CommonName result;
        result.proof = proof;
        result.steps = m_steps;
        return result;
    }

    CommonName notProved() const { return proved(CommonName::Proof::NotProved); }

    // Points at the caller's NFAs, which must outlive the walk.
    std::array<const nfa::Nfa*, 2> m_nfas;
    uint64_t m_limit;
    uint64_t m_steps = 0;
    std::vector<unsigned> m_bytes; // a byte per class, the most readable first
    nfa::Closure m_closure;
    std::vector<uint32_t> m_kernel;
    std::deque<Pair> m_pairs; // in the order they were found
    std::unordered_map<std::string, size_t> m_seen;
};

} // namespace

CommonName commonName(const nfa::Nfa& a, const nfa::Nfa& b, uint64_t steps) { return Walk(a, b, steps).run(); }

// Every name the NFA accepts begins with one of the returned texts. For the names "abd" and "acd",
// a maxCount of 2 and enough bytes give both in full, while a maxCount of 1 stops at "a", before
// the branch. The order of the results is that of a stack, not sorted.
std::vector<std::string> openings(const nfa::Nfa& nfa, size_t maxCount, size_t maxBytes)
{
    struct Opening {
        std::string text;
        std::vector<uint32_t> kernel;
    };
    nfa::Closure closure;
    std::vector<Opening> open { { "", { nfa.start() } } };
    std::vector<std::string> done;
    while (!open.empty()) {
        Opening opening = std::move(open.back());
        open.pop_back();
        std::vector<uint32_t> core;
        bool atStart = opening.text.empty();
        bool mayEnd = closure.run(nfa, opening.kernel.data(), opening.kernel.size(), atStart, true, nullptr).match >= 0;
        closure.run(nfa, opening.kernel.data(), opening.kernel.size(), atStart, false, &core);
        // The known bytes it goes on with, each with where it leads.
        std::vector<std::pair<unsigned, std::vector<uint32_t>>> next;
        // Where a name may end, a longer text would miss that name, so the opening stops here.
        bool known = !mayEnd && opening.text.size() < maxBytes;
        for (size_t i = 0; i < core.size() && known; ++i) {
            const nfa::State& state = nfa.states()[core[i]];
            const ByteSet& set = nfa.sets()[state.arg];
            if (set.count() != 1) {
                known = false;
                break;
            }
            unsigned byte = 0;
            while (!set[byte])
                ++byte;
            // States reached by the same byte share one kernel; kept apart, they would list the
            // same text more than once.
            auto same = std::find_if(next.begin(), next.end(), [byte](const auto& item) { return item.first == byte; });
            if (same == next.end())
                next.push_back({ byte, { state.out } });
            else
                same->second.push_back(state.out);
        }
        // Counts the finished, the waiting and the new texts together, so an expansion is made
        // only if all of them fit; otherwise the shorter text stands for its continuations. A
        // maxCount of 0 can still return one text.
        if (!known || next.empty() || done.size() + open.size() + next.size() > maxCount) {
            // With no state to go on from and no end here, no name begins with this text, so it is
            // dropped.
            if (!core.empty() || mayEnd)
                done.push_back(opening.text);
            continue;
        }
        for (auto& [byte, kernel] : next)
            open.push_back({ opening.text + static_cast<char>(byte), std::move(kernel) });
    }
    return done;
}

} // namespace intersection
