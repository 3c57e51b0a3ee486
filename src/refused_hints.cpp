/*
 * Logs a refused hint once per position, name length and name hash, and after maxWarnings of them
 * logs one notice and stays silent until clear().
 */
#include "refused_hints.h"

#include <algorithm>

#include "log_line.h"
#include "logger.h"
#include "match_cache.h"

void RefusedHintLog::clear()
{
    m_logged.clear();
    m_silenced = false;
}

std::string RefusedHintLog::shown(std::string_view text) { return log_line::quoted(text, maxShownBytes); }

void RefusedHintLog::report(const std::string& filterName, const std::string& asset, int32_t position, const char* key,
    const HintOutcome& refused)
{
    if (m_silenced)
        return;
    // Every refused reading comes here: the match cache's hash costs less per
    // byte than the standard library's, on names up to mebibytes long.
    Logged entry { position, asset.size(), MatchCache::hashOf(asset) };
    // Looked up before the limit is tested, so a repeat of a logged refusal never sets off the
    // notice.
    if (std::find(m_logged.begin(), m_logged.end(), entry) != m_logged.end())
        return;
    Logger* logger = Logger::getLogger();
    // With 100 entries held, the 101st distinct refusal gets the notice in place of its own
    // warning.
    if (m_logged.size() == maxWarnings) {
        logger->warn("Hints for filter '%s' not created: %zu warnings logged, further ones are not logged until the "
                     "filter is configured again",
            filterName.c_str(), maxWarnings);
        m_silenced = true;
        // The entries have no more use, since m_silenced now returns ahead of the lookup.
        m_logged = {};
        return;
    }
    m_logged.push_back(entry);
    logger->warn("Hint for filter '%s' not created for asset %s (key %s): %s %s %s", filterName.c_str(),
        shown(asset).c_str(), shown(key).c_str(), fieldName(*refused.refusedField), shown(refused.refusedValue).c_str(),
        refused.why);
}
