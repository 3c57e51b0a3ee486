#include "key_matcher.h"

#include "logger.h"

KeyMatcher KeyMatcher::create(const std::string& key)
{
    key_syntax::KeySyntax syntax = key_syntax::analyse(key);
    if (syntax.unsafe)
        throw Refused(syntax.unsafe);
    KeyMatcher matcher(key);
    if (syntax.plain)
        return matcher;
    matcher.m_pattern = regex_engine::Pattern::compile(key, syntax);
    matcher.m_literals = std::move(syntax.literals);
    return matcher;
}

bool KeyMatcher::matches(const std::string& name)
{
    if (!m_pattern)
        return name == *m_key;
    bool backReference = m_pattern->backReference();
    if (backReference && name.size() > backtrackingNameLimit) {
        if (!m_warnedTooLong && !m_quiet) {
            m_warnedTooLong = true;
            Logger::getLogger()->warn("Asset name of %zu bytes is too long to match against the regular expression "
                                      "'%s', which has a back-reference; names longer than %zu bytes do not match it",
                name.size(), m_key->c_str(), backtrackingNameLimit);
        }
        return false;
    }
    if (!m_literals.admits(name))
        return false;
    using regex_engine::Outcome;
    Outcome outcome = name.size() <= firstTryNameLimit ? m_pattern->firstTry(name) : Outcome::GivenUp;
    if (outcome == Outcome::GivenUp)
        outcome = m_pattern->fullMatch(name);
    if (outcome == Outcome::GivenUp && !m_warnedGivenUp && !m_quiet) {
        m_warnedGivenUp = true;
        Logger::getLogger()->warn("Matching an asset name of %zu bytes against the regular expression '%s'%s was "
                                  "given up after too many steps or too deep a recursion; such names do not match it",
            name.size(), m_key->c_str(), backReference ? ", which has a back-reference," : "");
    }
    return outcome == Outcome::Match;
}
