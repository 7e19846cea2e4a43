/*
 * Sets up and tears down a session and makes random hex strings of the kind its id, tag and token
 * consist of.
 */
#include "web/forms/Session.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace web {

// The context is kept by reference and must outlive the session.
TIWApplication::TIWApplication(const WebContext& context, std::string id, std::string tag, std::string token)
    : m_context(context)
    , m_id(std::move(id))
    , m_tag(std::move(tag))
    , m_token(std::move(token))
{
}

// The page goes first: its handlers may refer to the session's other parts.
TIWApplication::~TIWApplication()
{
    Form.reset();
    Data.reset();
}

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until the buffer is full.
    while (filled < bytes) {
        const ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random source");
        }
        filled += std::size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        // High half first: byte 0xA5 becomes "a5", and 16 bytes give 32 digits.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace web
