/*
 * Accepts a name as one topic level only if it has 1 to 64 UTF-16 units and none of the excluded
 * characters.
 */
#include "net/mqttsettings.h"

bool MqttSettings::isTopicLevel(const QString& level)
{
    if (level.isEmpty() || level.size() > MaxTopicLevel)
        return false;
    for (const QChar c : level) {
        if (c == u'/' || c == u'+' || c == u'#' || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}
