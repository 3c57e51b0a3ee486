#include "refused_hints.h"

#include <algorithm>
#include <functional>

#include "log_line.h"
#include "logger.h"

void RefusedHintLog::clear()
{
    m_logged.clear();
    m_silenced = false;
}

std::string RefusedHintLog::shown(std::string_view text)
{
    size_t kept = text.size();
    bool cut = kept > maxShownBytes;
    if (cut) {
        kept = maxShownBytes;
        // Back to the start of a UTF-8 sequence, so the cut leaves no broken character.
        for (size_t back = 0; back < 3 && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80; ++back)
            --kept;
    }
    std::string out = "'";
    out.reserve(kept + 32);
    log_line::appendEscaped(out, text.substr(0, kept));
    out += '\'';
    if (cut)
        out += " (cut, " + std::to_string(text.size()) + " bytes in all)";
    return out;
}

void RefusedHintLog::report(const std::string& filterName, const std::string& asset, int32_t position, const char* key,
    const HintOutcome& refused)
{
    if (m_silenced)
        return;
    Logged entry { position, asset.size(), std::hash<std::string> {}(asset) };
    if (std::find(m_logged.begin(), m_logged.end(), entry) != m_logged.end())
        return;
    Logger* logger = Logger::getLogger();
    if (m_logged.size() == maxWarnings) {
        logger->warn("Hints for filter '%s' not created: %zu warnings logged, further ones are not logged until the "
                     "filter is configured again",
            filterName.c_str(), maxWarnings);
        m_silenced = true;
        m_logged = {};
        return;
    }
    m_logged.push_back(entry);
    logger->warn("Hint for filter '%s' not created for asset %s (key %s): %s %s %s", filterName.c_str(),
        shown(asset).c_str(), shown(key).c_str(), refused.refusedField, shown(refused.refusedValue).c_str(),
        refused.why);
}
