// Two readings of one input line compared: the runner's two readers must
// give the same kind, message and column, the same reading, and queue the
// same texts for its numbers. Shared by the unit tests and the fuzz target.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "jsonl.h"
#include "number_texts.h"

namespace parsed_lines {

// What differs between `a` and `b`, the one line read by two parsers with
// the queues `aNumbers` and `bNumbers`; empty when nothing does. The texts
// queued for the reading's numbers are taken from both queues.
inline std::string difference(const tolvane_run::ParsedLine& a, tolvane_run::NumberTexts& aNumbers,
    const tolvane_run::ParsedLine& b, tolvane_run::NumberTexts& bNumbers)
{
    if (a.kind != b.kind)
        return "not the same kind of line";
    if (a.text != b.text)
        return "'" + a.text + "' where the other says '" + b.text + "'";
    if (a.column != b.column)
        return "column " + std::to_string(a.column) + " where the other says " + std::to_string(b.column);
    if (aNumbers.count() != bNumbers.count())
        return std::to_string(aNumbers.count()) + " numbers queued where the other queued "
            + std::to_string(bNumbers.count());
    if (a.kind != tolvane_run::ParsedLine::Kind::Reading)
        return std::string();
    if (a.reading->getAssetName() != b.reading->getAssetName())
        return "asset '" + a.reading->getAssetName() + "' where the other has '" + b.reading->getAssetName() + "'";
    const auto& x = a.reading->getReadingData();
    const auto& y = b.reading->getReadingData();
    if (x.size() != y.size())
        return std::to_string(x.size()) + " datapoints where the other has " + std::to_string(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const DatapointValue& u = x[i]->getData();
        const DatapointValue& v = y[i]->getData();
        std::string which = "datapoint " + std::to_string(i) + ": ";
        if (x[i]->getName() != y[i]->getName())
            return which + "not the same name";
        if (u.getType() != v.getType())
            return which + "not the same kind of value";
        if (u.getType() == DatapointValue::T_STRING) {
            if (u.getString() != v.getString())
                return which + "not the same string";
            continue;
        }
        if (u.toText() != v.toText()
            || (u.getType() == DatapointValue::T_FLOAT && std::signbit(u.getFloat()) != std::signbit(v.getFloat())))
            return which + u.toText() + " where the other has " + v.toText();
        std::size_t uLength = 0, vLength = 0;
        const char* uText = aNumbers.take(u, uLength);
        const char* vText = bNumbers.take(v, vLength);
        if ((uText == nullptr) != (vText == nullptr))
            return which + "queued as written by one reader only";
        if (uText && std::string(uText, uLength) != std::string(vText, vLength))
            return which + "queued as '" + std::string(uText, uLength) + "' where the other queued '"
                + std::string(vText, vLength) + "'";
    }
    return std::string();
}

} // namespace parsed_lines
