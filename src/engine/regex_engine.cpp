#include "regex_engine.h"

#include <algorithm>
#include <re2/re2.h>
#include <re2/set.h>

#include "compile_guard.h"
#include "guarded_regex.h"
#include "lazy_dfa.h"
#include "re2_translation.h"

namespace regex_engine {

using guarded_regex::Mode;

struct Pattern::Compiled {
    // The key as an automaton runs it, where the translation is certain of
    // its meaning: it then answers every full match, in time linear in the
    // name and with no budget to run out of. The library's form of such a
    // key gives only its groups, and what they take.
    std::unique_ptr<RE2> automaton;
    // The same key as a lazy DFA, tried first where it could be made: a
    // match costs it a lookup per byte where RE2 sets up a search each
    // time. Matching fills it in, as it does RE2's own cache.
    mutable std::optional<lazy_dfa::Dfa> dfa;
    byte_traits::Regex groupsForm;
    // The other keys in the library's own form: in the polynomial mode where
    // it can be, and then also in the backtracking mode.
    std::regex pattern;
    std::regex backtracking;
    bool polynomial = false;
    bool backReference = false;
    guarded_regex::Shape shape;
    size_t compileDepth = 0;

    const std::regex& backtrackingForm() const { return polynomial ? backtracking : pattern; }
};

Pattern::Pattern(std::unique_ptr<Compiled> compiled)
    : m_compiled(std::move(compiled))
{
}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

Pattern Pattern::compile(const std::string& key, const key_syntax::KeySyntax& syntax, Engines engines)
{
    if (const char* refusal = compile_guard::refusal(syntax))
        throw Refused(refusal);
    auto compiled = std::make_unique<Compiled>();
    compiled->shape = { syntax.states, syntax.epsilonStates, syntax.topLevelAlternations, syntax.lookahead };
    compiled->backReference = syntax.backReference;
    compiled->compileDepth = syntax.compileDepth;
    // The library decides which keys are valid, and gives the groups: for a
    // key the automaton runs, in the form whose compile asks the locale
    // less (it holds no back-reference, where the forms would differ).
    if (engines == Engines::Any) {
        if (std::optional<re2_translation::Translation> translation = re2_translation::compile(key)) {
            compiled->automaton = std::move(translation->automaton);
            compiled->dfa = lazy_dfa::Dfa::build(translation->tree);
        }
    }
    try {
        if (compiled->automaton) {
            compiled->groupsForm = byte_traits::Regex(key, std::regex::ECMAScript);
            return Pattern(std::move(compiled));
        }
        compiled->pattern = std::regex(key, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        throw Refused(error.what());
    }
    if (guarded_regex::havePolynomial && !syntax.backReference) {
        try {
            std::regex polynomial(key, guarded_regex::polynomialFlags);
            compiled->backtracking = std::move(compiled->pattern);
            compiled->pattern = std::move(polynomial);
            compiled->polynomial = true;
        } catch (const std::regex_error&) {
            // Only back-references are refused by the polynomial mode.
            compiled->backReference = true;
        }
    }
    return Pattern(std::move(compiled));
}

const char* Pattern::refusalHere() const { return compile_guard::refusal(m_compiled->compileDepth); }

Outcome Pattern::firstTry(const std::string& name) const
{
    const Compiled& c = *m_compiled;
    if (c.automaton)
        return fullMatch(name);
    if (!c.polynomial)
        return Outcome::GivenUp;
    return guarded_regex::match(name, c.backtracking, Mode::FirstTry, c.shape);
}

Outcome Pattern::fullMatch(const std::string& name) const
{
    const Compiled& c = *m_compiled;
    if (c.automaton) {
        std::optional<bool> matched;
        if (c.dfa)
            matched = c.dfa->fullMatch(name);
        if (!matched)
            matched = RE2::FullMatch(name, *c.automaton);
        return *matched ? Outcome::Match : Outcome::NoMatch;
    }
    return guarded_regex::match(name, c.pattern, c.polynomial ? Mode::Polynomial : Mode::Backtracking, c.shape);
}

Outcome Pattern::capture(const std::string& name, Captures& groups) const
{
    // Only the backtracking matcher gives each group what the grammar says
    // it takes (the alternative and the repetition tried first).
    const Compiled& c = *m_compiled;
    if (c.automaton)
        return guarded_regex::match(name, c.groupsForm, Mode::Backtracking, c.shape, &groups);
    return guarded_regex::match(name, c.backtrackingForm(), Mode::Backtracking, c.shape, &groups);
}

size_t Pattern::groups() const
{
    const Compiled& c = *m_compiled;
    return c.automaton ? c.groupsForm.mark_count() : c.pattern.mark_count();
}

bool Pattern::backReference() const { return m_compiled->backReference; }

bool Pattern::automaton() const { return m_compiled->automaton != nullptr; }

size_t stackPerEpsilonState() { return guarded_regex::stackPerEpsilonState(); }

// ------------------------------------------------------------------ PatternSet

struct PatternSet::Compiled {
    explicit Compiled()
        : set(options(), RE2::ANCHOR_BOTH)
    {
    }
    static RE2::Options options()
    {
        RE2::Options options = re2_translation::options();
        options.set_max_mem(maxSetMemory);
        return options;
    }
    RE2::Set set;
    std::vector<int32_t> ids; // by the set's own index
    bool compiled = false;
    mutable std::vector<int> found; // the last match's, kept for its storage
};

PatternSet::PatternSet()
    : m_compiled(std::make_unique<Compiled>())
{
}
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;
PatternSet::~PatternSet() = default;

bool PatternSet::add(const Pattern& pattern, int32_t id)
{
    const Pattern::Compiled& c = *pattern.m_compiled;
    if (!c.automaton || m_compiled->compiled)
        return false;
    if (m_compiled->set.Add(c.automaton->pattern(), nullptr) < 0)
        return false;
    m_compiled->ids.push_back(id);
    return true;
}

bool PatternSet::compile()
{
    m_compiled->compiled = !m_compiled->ids.empty() && m_compiled->set.Compile();
    return m_compiled->compiled;
}

bool PatternSet::match(const std::string& name, std::vector<int32_t>& ids) const
{
    ids.clear();
    if (!m_compiled->compiled)
        return false;
    std::vector<int>& found = m_compiled->found;
    RE2::Set::ErrorInfo error;
    // Most names match no key of a large set: a first pass that stops at the
    // first match and tells no more costs less than one that lists them.
    if (!m_compiled->set.Match(name, nullptr, &error))
        return error.kind == RE2::Set::kNoError;
    if (!m_compiled->set.Match(name, &found, &error))
        return error.kind == RE2::Set::kNoError;
    for (int index : found)
        ids.push_back(m_compiled->ids[static_cast<size_t>(index)]);
    return true;
}

size_t PatternSet::size() const { return m_compiled->ids.size(); }

} // namespace regex_engine
