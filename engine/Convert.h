#pragma once

#include <QString>

#include <stdexcept>

namespace engine {

// A conversion that failed, with the message the operator sees.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict decimal conversion to a 32-bit integer: an optional sign and digits,
// nothing else. Throws ConvertError "'<text>' is not a valid integer value".
int strToInt(const QString& text);

} // namespace engine
