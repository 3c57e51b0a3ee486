#include "key_matcher.h"

#include "logger.h"

KeyMatcher KeyMatcher::create(const std::string& key, regex_engine::Engines engines)
{
    key_syntax::KeySyntax syntax = key_syntax::analyse(key);
    // Never taken for a plain key, whose refusal analyse() clears.
    if (syntax.unsafe)
        throw Refused(syntax.unsafe);
    KeyMatcher matcher(key);
    if (syntax.plain)
        return matcher;
    matcher.m_pattern = regex_engine::Pattern::compile(key, syntax, engines);
    matcher.m_backReference = matcher.m_pattern->backReference();
    // Moved out only after compile() has been given the syntax.
    matcher.m_literals = std::move(syntax.literals);
    // The DFA turns away a name that leaves a key with a known opening
    // within a few bytes of where it does, and the index has looked up that
    // opening: a scan of the whole name for the literals would cost more.
    matcher.m_prefiltered
        = !(matcher.m_pattern->automaton() && matcher.m_literals.known && !matcher.m_literals.prefix.empty());
    return matcher;
}

namespace {

// The prefilter's scan of a name for a key's literals reads several bytes in
// the time a DFA takes one: a step of the budget per this many bytes.
constexpr size_t prefilterBytesPerStep = 4;

} // namespace

bool KeyMatcher::matches(const std::string& name, regex_engine::Memory& memory, regex_engine::WorkBudget& work)
{
    if (!m_pattern)
        return name == *m_key;
    if (m_backReference && name.size() > backtrackingNameLimit) {
        if (!m_warnedTooLong && !m_quiet) {
            m_warnedTooLong = true;
            Logger::getLogger()->warn("Asset name of %zu bytes is too long to match against the regular expression "
                                      "'%s', which has a back-reference; names longer than %zu bytes do not match it",
                name.size(), m_key->c_str(), backtrackingNameLimit);
        }
        return false;
    }
    if (m_prefiltered) {
        // Only inner runs are looked for through the whole name.
        if (!m_literals.inner.empty() && !work.take(name.size() / prefilterBytesPerStep + 1)) {
            warnGivenUp(name.size(), work, false);
            return false;
        }
        if (!m_literals.admits(name))
            return false;
    }
    using regex_engine::Outcome;
    Outcome outcome = name.size() <= firstTryNameLimit ? m_pattern->firstTry(name, memory, work) : Outcome::GivenUp;
    if (outcome == Outcome::GivenUp && !work.spent())
        outcome = m_pattern->fullMatch(name, memory, work);
    if (outcome == Outcome::GivenUp)
        warnGivenUp(name.size(), work, false);
    return outcome == Outcome::Match;
}

bool KeyMatcher::capture(const std::string& name, regex_engine::Captures& groups, regex_engine::Memory& memory,
    regex_engine::WorkBudget& work)
{
    groups.clear();
    if (!m_pattern)
        return true;
    regex_engine::Outcome outcome = m_pattern->capture(name, groups, memory, work);
    if (outcome == regex_engine::Outcome::GivenUp)
        warnGivenUp(name.size(), work, true);
    return outcome == regex_engine::Outcome::Match;
}

void KeyMatcher::warnGivenUp(size_t nameBytes, const regex_engine::WorkBudget& work, bool groups)
{
    if (m_quiet)
        return;
    Logger* logger = Logger::getLogger();
    if (work.spent()) {
        if (m_warnedSpent)
            return;
        m_warnedSpent = true;
        logger->warn("Matching an asset name of %zu bytes against the regular expression '%s' was given up: the "
                     "reading had spent the %llu steps of work that one reading may take, so no key after it is "
                     "tried either and the reading passes on without a hint",
            nameBytes, m_key->c_str(), static_cast<unsigned long long>(regex_engine::WorkBudget::readingSteps));
        return;
    }
    if (groups) {
        if (m_warnedGroups)
            return;
        m_warnedGroups = true;
        logger->warn("Finding what the groups of the regular expression '%s'%s take of an asset name of %zu bytes "
                     "was given up after too many steps or too deep a recursion; such readings pass on without a "
                     "hint",
            m_key->c_str(), m_backReference ? ", which has a back-reference," : "", nameBytes);
        return;
    }
    if (m_warnedGivenUp)
        return;
    m_warnedGivenUp = true;
    logger->warn("Matching an asset name of %zu bytes against the regular expression '%s'%s was given up after too "
                 "many steps or too deep a recursion; the key is passed over for such names",
        nameBytes, m_key->c_str(), m_backReference ? ", which has a back-reference," : "");
}
