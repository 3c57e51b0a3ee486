/*
 * Builds the matcher for one key and tries names against it, cheapest test first: equality for a
 * plain name, otherwise the length limit, the required literals, the first try and the full match.
 * An empty m_pattern is what marks a plain name, and both matches() and capture() branch on it.
 * Matching sets the warned flags, so it changes the matcher.
 */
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

bool KeyMatcher::matches(const std::string& name)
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
    if (m_prefiltered && !m_literals.admits(name))
        return false;
    using regex_engine::Outcome;
    // A name of 256 bytes gets the first try; one of 257 starts as GivenUp and so goes straight to
    // the full match.
    Outcome outcome = name.size() <= firstTryNameLimit ? m_pattern->firstTry(name) : Outcome::GivenUp;
    if (outcome == Outcome::GivenUp)
        outcome = m_pattern->fullMatch(name);
    if (outcome == Outcome::GivenUp)
        warnGivenUp(name.size());
    return outcome == Outcome::Match;
}

bool KeyMatcher::capture(const std::string& name, regex_engine::Captures& groups)
{
    groups.clear();
    // The name is not compared here: the caller must already know that it matches.
    if (!m_pattern)
        return true;
    regex_engine::Outcome outcome = m_pattern->capture(name, groups);
    if (outcome == regex_engine::Outcome::GivenUp)
        warnGivenUp(name.size());
    return outcome == regex_engine::Outcome::Match;
}

void KeyMatcher::warnGivenUp(size_t nameBytes)
{
    // Quiet returns before the flag is set, so a matcher made loud later can still warn once.
    if (m_warnedGivenUp || m_quiet)
        return;
    m_warnedGivenUp = true;
    Logger::getLogger()->warn("Matching an asset name of %zu bytes against the regular expression '%s'%s was "
                              "given up after too many steps or too deep a recursion; such names do not match it",
        nameBytes, m_key->c_str(), m_backReference ? ", which has a back-reference," : "");
}
