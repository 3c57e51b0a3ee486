#include "regex_engine.h"

#include <algorithm>
#include <optional>
#include <re2/re2.h>

#include "compile_guard.h"
#include "guarded_regex.h"
#include "intersection.h"
#include "lazy_dfa.h"
#include "nfa.h"
#include "one_pass.h"
#include "re2_translation.h"
#include "thread_stack.h"

namespace regex_engine {

using guarded_regex::Mode;

namespace {

// Whether a match of the node may begin with an unbounded repetition.
bool opensWithLoop(const byte_regex::Node& node)
{
    using Kind = byte_regex::Node::Kind;
    switch (node.kind) {
    case Kind::Repeat:
        return node.highest == byte_regex::Node::unbounded || opensWithLoop(node.items[0]);
    case Kind::Choice:
        return std::any_of(
            node.items.begin(), node.items.end(), [](const byte_regex::Node& item) { return opensWithLoop(item); });
    case Kind::Group:
    case Kind::Capture:
        return opensWithLoop(node.items[0]);
    case Kind::Sequence:
        for (const byte_regex::Node& item : node.items) {
            if (opensWithLoop(item))
                return true;
            if (item.kind == Kind::Bytes)
                return false;
        }
        return false;
    default:
        return false;
    }
}

// An RE2 search for groups costs at most a step per byte of the name per
// instruction of its program, each step twice a DFA byte's work (its NFA,
// which a search falls back to, moves a thread per instruction and byte).
constexpr uint64_t stepsPerByteInstruction = 2;

Outcome outcomeOf(lazy_dfa::Dfa::Outcome outcome)
{
    switch (outcome) {
    case lazy_dfa::Dfa::Outcome::Match:
        return Outcome::Match;
    case lazy_dfa::Dfa::Outcome::NoMatch:
        return Outcome::NoMatch;
    case lazy_dfa::Dfa::Outcome::GivenUp:
        break;
    }
    return Outcome::GivenUp;
}

} // namespace

// ---------------------------------------------------------------------- Memory

Memory::Memory(size_t bytes)
    : m_capacity(bytes)
    , m_states(std::make_unique<lazy_dfa::StateCache>(bytes - bytes / 4))
    , m_groupFormsCapacity(bytes / 4)
{
}

Memory::~Memory() = default;

size_t Memory::stateCapacity() const { return m_states->capacity(); }
size_t Memory::stateBytes() const { return m_states->blockBytes(); }
uint64_t Memory::stateClears() const { return m_states->clears(); }
void Memory::dropStates() { m_states->clear(); }

bool Memory::reserveGroupForm()
{
    if (m_groupForms + groupFormBytes > m_groupFormsCapacity)
        return false;
    m_groupForms += groupFormBytes;
    return true;
}

// --------------------------------------------------------------------- Pattern

struct Pattern::Compiled {
    // The key as a DFA runs it, where the translation is certain of its
    // meaning and its NFA fits: it answers every full match, in time linear
    // in the name.
    mutable std::optional<lazy_dfa::Dfa> dfa;
    // Where leftmost-first groups are the grammar's: the key's NFA with its
    // groups, run as a one-pass machine where it is one, else the pattern RE2
    // finds them with; either is made at the first search for groups,
    // within the memory of the filter that asks first.
    std::optional<nfa::Nfa> groupsNfa;
    mutable std::optional<one_pass::OnePass> onePass;
    std::string groupsPattern;
    mutable std::unique_ptr<RE2> groupsForm;
    mutable Memory* groupsMemory = nullptr; // where its room was taken
    mutable bool groupsFormTried = false;
    mutable std::vector<re2::StringPiece> submatches; // the last search's, kept for their storage
    mutable uint64_t groupsProgramSize = 0;
    // The library's own form of a DFA key, for its groups where RE2 cannot
    // give them: the form whose compile asks the locale less (it holds no
    // back-reference, where the forms would differ).
    byte_traits::Regex translatedForm;
    // The other keys in the library's own form: in the polynomial mode where
    // it can be, and then also in the backtracking mode.
    std::regex pattern;
    std::regex backtracking;
    bool polynomial = false;
    bool backReference = false;
    bool opensWithLoop = false;
    size_t groupCount = 0;
    guarded_regex::Shape shape;
    size_t compileDepth = 0;

    ~Compiled()
    {
        if (groupsMemory)
            groupsMemory->releaseGroupForm();
    }

    const std::regex& backtrackingForm() const { return polynomial ? backtracking : pattern; }

    // Makes the one-pass machine or the RE2 form, once; false when neither is
    // made (the backtracking matcher finds the groups).
    bool makeGroupsSearch(Memory& memory) const
    {
        if (groupsFormTried || groupsPattern.empty())
            return onePass || groupsForm;
        groupsFormTried = true;
        if (!memory.reserveGroupForm())
            return false;
        groupsMemory = &memory;
        if (groupsNfa && (onePass = one_pass::OnePass::build(*groupsNfa, groupCount)))
            return true;
        RE2::Options options = re2_translation::options();
        options.set_max_mem(Memory::groupFormBytes);
        auto form = std::make_unique<RE2>(groupsPattern, options);
        // A program past what its room holds is not made: the backtracking
        // matcher finds its groups instead.
        if (!form->ok() || form->NumberOfCapturingGroups() != static_cast<int>(groupCount)) {
            memory.releaseGroupForm();
            groupsMemory = nullptr;
            return false;
        }
        groupsProgramSize = static_cast<uint64_t>(form->ProgramSize());
        groupsForm = std::move(form);
        submatches.resize(groupCount + 1);
        return true;
    }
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
    std::optional<byte_regex::Node> tree;
    if (engines == Engines::Any && (tree = re2_translation::read(key))) {
        // Every match begins with the key's known opening: the DFA compares
        // it and makes states for what follows alone.
        std::string opening = syntax.literals.known ? syntax.literals.prefix : std::string();
        if (std::optional<nfa::Nfa> nfa = nfa::Nfa::build(*tree))
            compiled->dfa.emplace(std::move(*nfa), std::move(opening));
        compiled->opensWithLoop = regex_engine::opensWithLoop(*tree);
        if (re2_translation::groupsAgree(*tree)) {
            compiled->groupsPattern = re2_translation::groupsPattern(*tree);
            compiled->groupsNfa = nfa::Nfa::build(*tree, 0, nfa::Nfa::Groups::Kept);
        }
    }
    // The library decides which keys are valid.
    try {
        if (compiled->dfa) {
            compiled->translatedForm = byte_traits::Regex(key, std::regex::ECMAScript);
            compiled->groupCount = compiled->translatedForm.mark_count();
            if (compiled->groupCount == 0) {
                compiled->groupsPattern.clear();
                compiled->groupsNfa.reset();
            }
            return Pattern(std::move(compiled));
        }
        compiled->pattern = std::regex(key, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        throw Refused(error.what());
    }
    compiled->groupCount = compiled->pattern.mark_count();
    if (compiled->groupCount == 0) {
        compiled->groupsPattern.clear();
        compiled->groupsNfa.reset();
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

Outcome Pattern::firstTry(const std::string& name, Memory& memory, WorkBudget& work) const
{
    const Compiled& c = *m_compiled;
    if (c.dfa)
        return fullMatch(name, memory, work);
    if (!c.polynomial)
        return Outcome::GivenUp;
    return guarded_regex::match(name, c.backtracking, Mode::FirstTry, c.shape, work);
}

Outcome Pattern::fullMatch(const std::string& name, Memory& memory, WorkBudget& work) const
{
    const Compiled& c = *m_compiled;
    if (c.dfa)
        return outcomeOf(c.dfa->match(name, *memory.m_states, work).outcome);
    return guarded_regex::match(name, c.pattern, c.polynomial ? Mode::Polynomial : Mode::Backtracking, c.shape, work);
}

Outcome Pattern::capture(const std::string& name, Captures& groups, Memory& memory, WorkBudget& work) const
{
    const Compiled& c = *m_compiled;
    groups.clear();
    if (c.groupCount == 0)
        return fullMatch(name, memory, work);
    if (c.makeGroupsSearch(memory) && c.onePass) {
        one_pass::OnePass::Slots slots;
        switch (c.onePass->search(name, work, slots)) {
        case one_pass::OnePass::Outcome::NoMatch:
            return Outcome::NoMatch;
        case one_pass::OnePass::Outcome::GivenUp:
            return Outcome::GivenUp;
        case one_pass::OnePass::Outcome::Match:
            break;
        }
        groups.resize(c.groupCount);
        for (size_t group = 0; group < c.groupCount; ++group) {
            size_t start = slots[2 * group];
            size_t end = slots[2 * group + 1];
            groups[group] = start != one_pass::OnePass::npos && end != one_pass::OnePass::npos
                ? Span { start, end - start }
                : Span {};
        }
        return Outcome::Match;
    }
    if (const RE2* search = c.groupsForm.get()) {
        if (!work.take((name.size() + 1) * c.groupsProgramSize * stepsPerByteInstruction))
            return Outcome::GivenUp;
        std::vector<re2::StringPiece>& found = c.submatches;
        if (!search->Match(name, 0, name.size(), RE2::ANCHOR_BOTH, found.data(), static_cast<int>(found.size())))
            return Outcome::NoMatch;
        groups.resize(c.groupCount);
        for (size_t group = 1; group < found.size(); ++group) {
            groups[group - 1] = found[group].data()
                ? Span { static_cast<size_t>(found[group].data() - name.data()), found[group].size() }
                : Span {};
        }
        return Outcome::Match;
    }
    // Only the backtracking matcher gives each group what the grammar says
    // it takes where RE2 cannot (the alternative and the repetition tried first).
    if (c.dfa)
        return guarded_regex::match(name, c.translatedForm, Mode::Backtracking, c.shape, work, &groups);
    return guarded_regex::match(name, c.backtrackingForm(), Mode::Backtracking, c.shape, work, &groups);
}

size_t Pattern::groups() const { return m_compiled->groupCount; }

bool Pattern::backReference() const { return m_compiled->backReference; }

bool Pattern::automaton() const { return m_compiled->dfa.has_value(); }

bool Pattern::opensWithLoop() const { return m_compiled->opensWithLoop; }

bool Pattern::linearGroups() const { return m_compiled->groupCount == 0 || !m_compiled->groupsPattern.empty(); }

size_t Pattern::backtrackingNameBytesHere() const { return guarded_regex::longestNameHere(m_compiled->shape); }

size_t stackPerEpsilonState() { return guarded_regex::stackPerEpsilonState(); }

size_t threadStackBytes() { return thread_stack::stackSize(); }

std::optional<std::vector<std::string>> openings(const Pattern& key)
{
    // Few enough that a key's openings cost little to look up, long enough
    // to tell apart the keys of a site.
    constexpr size_t maxOpenings = 8;
    constexpr size_t maxOpeningBytes = 16;
    if (!key.m_compiled->dfa)
        return std::nullopt;
    return intersection::openings(key.m_compiled->dfa->nfa(), maxOpenings, maxOpeningBytes);
}

CommonName commonName(const Pattern& a, const Pattern& b, uint64_t steps)
{
    const Pattern::Compiled& x = *a.m_compiled;
    const Pattern::Compiled& y = *b.m_compiled;
    if (!x.dfa || !y.dfa)
        return {};
    intersection::CommonName found = intersection::commonName(x.dfa->nfa(), y.dfa->nfa(), steps);
    CommonName result;
    result.proof = found.proof == intersection::CommonName::Proof::Witness ? CommonName::Proof::Witness
        : found.proof == intersection::CommonName::Proof::Disjoint         ? CommonName::Proof::Disjoint
                                                                           : CommonName::Proof::NotProved;
    result.name = std::move(found.name);
    result.steps = found.steps;
    return result;
}

// ------------------------------------------------------------------ PatternSet

struct PatternSet::Compiled {
    // Until compile(): the members' NFAs, which their patterns hold.
    std::vector<std::pair<const nfa::Nfa*, int32_t>> members;
    mutable std::optional<lazy_dfa::Dfa> dfa;
    size_t size = 0;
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
    if (!c.dfa || m_compiled->dfa)
        return false;
    m_compiled->members.emplace_back(&c.dfa->nfa(), id);
    return true;
}

bool PatternSet::compile()
{
    Compiled& c = *m_compiled;
    if (c.members.empty() || c.dfa)
        return false;
    c.dfa.emplace(nfa::Nfa::unite(c.members));
    c.size = c.members.size();
    c.members.clear();
    c.members.shrink_to_fit();
    return true;
}

Outcome PatternSet::firstMatch(const std::string& name, Memory& memory, WorkBudget& work, int32_t& id) const
{
    id = -1;
    if (!m_compiled->dfa)
        return Outcome::NoMatch;
    lazy_dfa::Dfa::Answer answer = m_compiled->dfa->match(name, *memory.m_states, work);
    id = answer.id;
    return outcomeOf(answer.outcome);
}

size_t PatternSet::size() const { return m_compiled->size ? m_compiled->size : m_compiled->members.size(); }

} // namespace regex_engine
