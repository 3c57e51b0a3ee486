#include "byte_traits.h"

#include <array>
#include <bitset>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace byte_traits {

struct LocaleTables {
    std::locale locale;
    std::array<std::string, 256> primaryKeys;
    // Classes as asked, each with the bytes it holds; entries are never
    // removed, so a pointer to one stays valid.
    mutable std::deque<std::pair<std::regex_traits<char>::char_class_type, std::bitset<256>>> classes;
};

namespace {

// One table per locale the process compiles keys in; few ever exist, so a
// list searched in turn does.
std::mutex tablesMutex;
std::vector<std::unique_ptr<LocaleTables>>& allTables()
{
    static std::vector<std::unique_ptr<LocaleTables>> tables;
    return tables;
}

const LocaleTables* tablesFor(const std::locale& locale)
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    for (const auto& tables : allTables())
        if (tables->locale == locale)
            return tables.get();
    auto tables = std::make_unique<LocaleTables>();
    tables->locale = locale;
    std::regex_traits<char> library;
    library.imbue(locale);
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        tables->primaryKeys[byte] = library.transform_primary(&c, &c + 1);
    }
    allTables().push_back(std::move(tables));
    return allTables().back().get();
}

} // namespace

Traits::Traits()
    : m_tables(tablesFor(getloc()))
{
}

Traits::locale_type Traits::imbue(locale_type locale)
{
    locale_type previous = std::regex_traits<char>::imbue(locale);
    m_tables = tablesFor(locale);
    return previous;
}

const Traits::string_type& Traits::primaryKey(unsigned char byte) const { return m_tables->primaryKeys[byte]; }

bool Traits::isctype(char c, char_class_type mask) const
{
    if (mask == char_class_type())
        return false; // the library's own answer: an empty mask holds no byte
    // The class this thread asked last: a compile asks one class of every
    // byte in turn, and a match may ask from many threads at once.
    thread_local struct {
        const LocaleTables* tables = nullptr;
        char_class_type mask {};
        const std::bitset<256>* bytes = nullptr;
    } last;
    if (last.tables != m_tables || !(last.mask == mask)) {
        std::lock_guard<std::mutex> lock(tablesMutex);
        const std::bitset<256>* found = nullptr;
        for (const auto& [known, bytes] : m_tables->classes)
            if (known == mask)
                found = &bytes;
        if (!found) {
            std::bitset<256> bytes;
            for (int byte = 0; byte < 256; ++byte)
                bytes[byte] = std::regex_traits<char>::isctype(static_cast<char>(byte), mask);
            m_tables->classes.emplace_back(mask, bytes);
            found = &m_tables->classes.back().second;
        }
        last = { m_tables, mask, found };
    }
    return (*last.bytes)[static_cast<unsigned char>(c)];
}

} // namespace byte_traits
