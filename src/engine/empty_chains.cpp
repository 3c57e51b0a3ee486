/*
 * Sums the squares of the lengths of a key's empty-match chains. A Piece keeps the chains at its
 * two ends open, since a neighbour may still lengthen them, and a chain's square moves into `cost`
 * once it is closed. Alternatives joins the pieces of one group in reading order, can redo the
 * last atom when a quantifier follows, and closes each alternative as it ends. Lengths and costs
 * saturate at their caps.
 */
#include "empty_chains.h"

#include <algorithm>

namespace empty_chains {

namespace {

// Lengths are capped like the key's state counts, costs short of overflow.
constexpr size_t lengthCap = size_t(1) << 20;
constexpr size_t costCap = size_t(1) << 62;
size_t capped(size_t length) { return std::min(length, lengthCap); }
size_t lengthTimes(size_t a, size_t b) { return b != 0 && a > lengthCap / b ? lengthCap : capped(a * b); }
size_t square(size_t length) { return capped(length) * capped(length); }
size_t costPlus(size_t a, size_t b) { return std::min(a + b, costCap); }
size_t costTimes(size_t a, size_t b) { return b != 0 && a > costCap / b ? costCap : a * b; }

} // namespace

size_t Piece::endsCost() const { return empty ? square(states) : costPlus(square(lead), square(trail)); }

Piece Piece::bounded() const { return { false, 0, 0, 0, costPlus(cost, endsCost()) }; }

Piece Piece::then(const Piece& next) const
{
    size_t both = costPlus(cost, next.cost);
    if (empty && next.empty)
        return { true, capped(states + next.states), 0, 0, both };
    if (empty)
        return { false, 0, capped(states + next.lead), next.trail, both };
    if (next.empty)
        return { false, 0, lead, capped(trail + next.states), both };
    // The trail and the next lead meet as one chain that nothing can lengthen any more: trail 2
    // and lead 3 add 25, not 4 + 9.
    return { false, 0, lead, next.trail, costPlus(both, square(trail + next.lead)) };
}

Piece Piece::times(size_t copies) const
{
    if (copies == 0)
        return of(0);
    if (empty)
        return { true, lengthTimes(states, copies), 0, 0, costTimes(cost, copies) };
    // There is one junction fewer than there are copies: with lead 1, trail 2 and three copies, 2
    // * 9 is added.
    return { false, 0, lead, trail, costPlus(costTimes(cost, copies), costTimes(square(trail + lead), copies - 1)) };
}

Piece Piece::repeated(const Repetition& repetition) const
{
    // A repetition without upper bound loops through a state of its own.
    Piece loop = bounded();
    if (!repetition.brace) {
        if (repetition.highest == 1) // '?': the piece, then an empty end state
            return { false, 0, 0, capped((empty ? states : trail) + 1), costPlus(cost, empty ? 0 : square(lead)) };
        if (repetition.lowest == 0) // '*'
            return loop;
        // '+': the piece once, then the loop back to it
        return { false, 0, empty ? states : lead, 0, costPlus(cost, empty ? 0 : square(trail)) };
    }
    if (repetition.bounded && repetition.highest == 0) // "{0}": the piece stays, unreachable
        return { true, 1, 0, 0, costPlus(cost, endsCost()) };
    Piece counted = of(1).then(times(repetition.lowest));
    if (!repetition.bounded)
        return counted.then(loop);
    // Also keeps the unsigned subtraction below from wrapping when the bounds are reversed.
    if (repetition.highest <= repetition.lowest)
        return counted;
    // Each optional copy begins with a state that branches; the last one's
    // end goes on through an empty end state.
    size_t optional = repetition.highest - repetition.lowest;
    Piece copies
        = { false, 0, 0, capped((empty ? states : trail) + 1), costTimes(costPlus(cost, endsCost()), optional) };
    return counted.then(copies);
}

void Alternatives::atom(const Piece& atom)
{
    m_beforeAtom = m_current;
    m_lastAtom = atom;
    m_current = m_current.then(atom);
}

// Joins anew from before the atom, since the single copy in m_current may have closed a chain
// differently from the repeated form.
void Alternatives::repeat(const Repetition& repetition)
{
    m_lastAtom = m_lastAtom.repeated(repetition);
    m_current = m_beforeAtom.then(m_lastAtom);
}

void Alternatives::alternation()
{
    end();
    ++m_alternations;
    m_current = m_beforeAtom = m_lastAtom = Piece();
}

// With alternations this ends the last alternative, which adds to the totals, so a second call
// would count it twice. For "a|b|c" each alternative ends in a chain of 1, giving trail 2 + 1 = 3
// and cost 3.
Piece Alternatives::result()
{
    if (m_alternations == 0)
        return m_current.then(Piece::of(1));
    end();
    return { false, 0, 0, capped(m_alternations + m_longestEnd), m_ended };
}

void Alternatives::end()
{
    Piece alternative = m_current.then(Piece::of(1));
    // An empty alternative is a single chain, so its whole length counts here and no lead is added
    // below.
    size_t endChain = alternative.empty ? alternative.states : alternative.trail;
    m_ended = costPlus(m_ended, costPlus(alternative.cost, alternative.empty ? 0 : square(alternative.lead)));
    m_ended = costPlus(m_ended, square(endChain));
    m_longestEnd = std::max(m_longestEnd, endChain);
}

} // namespace empty_chains
