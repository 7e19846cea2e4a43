/*
 * Accumulates the digits in 64 bits and applies the sign last, with each rejection going through
 * one throwing lambda.
 */
#include "engine/Convert.h"

#include <cstdint>
#include <limits>

namespace engine {

int strToInt(const QString& text)
{
    auto fail = [&text]() -> int {
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Empty text or a lone sign would otherwise come out as 0.
    if (i == text.size())
        return fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch < u'0' || ch > u'9')
            return fail();
        value = value * 10 + (ch - u'0');
        // Checked per digit, so long input cannot overflow value; the extra 1 admits 2147483648,
        // the magnitude of the minimum.
        if (value > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return fail();
    }
    if (negative)
        value = -value;
    // "2147483648" gets this far and fails here; "-2147483648" passes.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return fail();
    return int(value);
}

} // namespace engine
