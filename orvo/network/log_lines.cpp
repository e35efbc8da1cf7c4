/*
 * Passes held lines to one logger fetched per call; an empty list returns before fetching it.
 */
#include "orvo/network/log_lines.h"

namespace orvo::network {

void log_lines::write() {
    if (m_lines.empty())
        return;
    const auto logger = core::log();
    for (const auto& [level, text] : m_lines)
        logger->log(level, "{}", text);
    m_lines.clear();
}

} // namespace orvo::network
