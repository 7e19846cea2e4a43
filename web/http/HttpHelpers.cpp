/*
 * Parses and checks the text of HTTP headers and forms, and compresses answer bodies. The parsers
 * cut string views at separators and copy out only what they return, so they keep no state between
 * calls. Compression is the exception: it draws zlib's memory from a store that belongs to the
 * calling thread, which is why no lock is needed. The host check builds on hostName(), which
 * brings the header and the permitted names to one form before they are compared.
 */
#include "web/http/HttpHelpers.h"
#include "web/http/HttpMessage.h"

#include <QUtf8StringView>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace web::http {

namespace {

// The result points into the caller's characters and is valid only as long as they are.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char may hold, so the lambda
    // takes unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; parseForm() tests for the negative
// value before it combines two digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes must be compared first: std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// An empty result can mean an absent field or an empty value; has() tells them apart.
std::string Headers::get(std::string_view name) const
{
    for (const auto& [key, value] : m_fields)
        if (equalsIgnoringCase(key, name))
            return value;
    return {};
}

bool Headers::has(std::string_view name) const
{
    return std::any_of(
        m_fields.begin(), m_fields.end(), [name](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

void Headers::set(std::string name, std::string value)
{
    // remove() needs the name before it is moved away. The replacement goes to the end of the
    // list, not to the place of the old field.
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name)
{
    std::erase_if(m_fields, [name](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

bool sameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Every difference is gathered with OR instead of leaving at the first one, so for equal
    // lengths the loop does the same work wherever the strings differ.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::vector<std::string> cookieValues(std::string_view header, std::string_view name)
{
    std::vector<std::string> values;
    std::size_t start = 0;
    // After the last piece start is size + 1, which ends the loop. A trailing ';' gives one more,
    // empty piece, and having no '=' it is skipped.
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view pair = trimmed(header.substr(start, end - start));
        const std::size_t eq = pair.find('=');
        // The name must match exactly, case included. Only the first '=' divides the pair, so
        // "sid=a=b" gives the value "a=b".
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            values.emplace_back(pair.substr(eq + 1));
        start = end + 1;
    }
    return values;
}

// The weights only admit or drop an item; they do not rank. "gzip;q=0.1, deflate;q=0.9" still
// gives Gzip.
Coding chooseCoding(std::string_view acceptEncoding)
{
    bool gzip = false;
    bool deflate = false;
    bool any = false;
    std::size_t start = 0;
    while (start < acceptEncoding.size()) {
        std::size_t end = acceptEncoding.find(',', start);
        if (end == std::string_view::npos)
            end = acceptEncoding.size();
        std::string_view item = trimmed(acceptEncoding.substr(start, end - start));
        start = end + 1;
        double q = 1;
        const std::size_t semi = item.find(';');
        if (semi != std::string_view::npos) {
            // Copied into a string because std::strtod needs a terminating zero. Text that is no
            // number reads as 0, and the item is then dropped.
            const std::string param(trimmed(item.substr(semi + 1)));
            item = trimmed(item.substr(0, semi));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::strtod(param.c_str() + 2, nullptr);
        }
        if (q <= 0)
            continue;
        const std::string name = lower(item);
        if (name == "gzip" || name == "x-gzip")
            gzip = true;
        else if (name == "deflate")
            deflate = true;
        else if (name == "*")
            any = true;
    }
    if (gzip || any)
        return Coding::Gzip;
    if (deflate)
        return Coding::Deflate;
    return Coding::Identity;
}

const char* codingName(Coding coding)
{
    switch (coding) {
    case Coding::Gzip: return "gzip";
    case Coding::Deflate: return "deflate";
    case Coding::Identity: break;
    }
    return "identity";
}

namespace {

// The blocks a compressor takes (about 270 KB at level 6) are kept by each thread
// for its next answer: taking them from the heap each time cost more than
// compressing a small answer. Each compression still starts from a stream set up
// anew, so its bytes are those of a fresh one.
class CompressorBlocks {
public:
    ~CompressorBlocks()
    {
        for (const Block& block : m_blocks)
            std::free(block.data);
    }
    // Only a free block of exactly the requested size is reused. Once MaxKept blocks are held,
    // further ones are handed out unrecorded, and give() returns those to the heap. A failed
    // malloc gives null and is not recorded.
    void* take(std::size_t size)
    {
        for (Block& block : m_blocks) {
            if (!block.taken && block.size == size) {
                block.taken = true;
                return block.data;
            }
        }
        void* data = std::malloc(size);
        if (data && m_blocks.size() < MaxKept)
            m_blocks.push_back({data, size, true});
        return data;
    }
    // A recorded block is only marked free and keeps its memory until the thread ends; any other
    // pointer goes to std::free.
    void give(void* data)
    {
        for (Block& block : m_blocks) {
            if (block.data == data) {
                block.taken = false;
                return;
            }
        }
        std::free(data);
    }

private:
    struct Block {
        void* data;
        std::size_t size;
        bool taken;
    };
    static constexpr std::size_t MaxKept = 8; // a stream takes five
    std::vector<Block> m_blocks;
};

// One store per thread: compress() takes and returns its blocks within a single call, so a block
// never passes to another thread.
thread_local CompressorBlocks t_compressorBlocks;

voidpf takeBlock(voidpf, uInt items, uInt size)
{
    // Widened before multiplying, so the product is not cut to the width of uInt.
    return t_compressorBlocks.take(std::size_t(items) * size);
}

void giveBlock(voidpf, voidpf data)
{
    t_compressorBlocks.give(data);
}

} // namespace

// Compresses the whole input in one call. If the setup fails, out is left untouched; if deflate()
// does not finish, out holds a partial result and the caller gets false.
bool compress(std::string_view in, Coding coding, int level, std::string* out)
{
    z_stream stream{};
    stream.zalloc = takeBlock;
    stream.zfree = giveBlock;
    // Adding 16 to the window bits asks zlib for the gzip wrapper. Any other coding gets the zlib
    // wrapper, Identity included, so a caller that wants plain bytes must not call this.
    const int windowBits = coding == Coding::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // Z_FINISH can end in one call only if the output has room for everything, so the buffer
    // starts at zlib's upper bound and is cut to the real length afterwards.
    out->resize(deflateBound(&stream, uLong(in.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = uInt(out->size());
    const int result = deflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    // Hands the blocks back through giveBlock(); without it they would stay marked as taken and
    // the next call could not reuse them.
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Pairs are appended in order, repeated names included. When a later pair is malformed the result
// is false, but the earlier pairs are already in fields.
bool parseForm(std::string_view body, std::vector<std::pair<std::string, std::string>>* fields)
{
    auto decode = [](std::string_view in, std::string* out) {
        out->clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const char c = in[i];
            if (c == '+') {
                *out += ' ';
            } else if (c == '%') {
                // Both digits must lie inside the piece: "%41" has size 3 and passes with i at 0,
                // giving 'A' (4 * 16 + 1), while "%4" is refused.
                if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0)
                    return false;
                *out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
                i += 2;
            } else {
                *out += c;
            }
        }
        return true;
    };
    if (body.empty())
        return true;
    std::size_t start = 0;
    // A trailing '&' leaves one more, empty piece, which has no '=' and makes the form invalid;
    // "a=1&" is refused.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        // Split before decoding, so an encoded '&' or '=' ends up inside a name or value and
        // divides nothing.
        const std::string_view pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            return false;
        std::string name;
        std::string value;
        if (!decode(pair.substr(0, eq), &name) || !decode(pair.substr(eq + 1), &value))
            return false;
        fields->emplace_back(std::move(name), std::move(value));
        start = end + 1;
    }
    return true;
}

// Qt's own check, which its decoder makes: what passes it comes back the same
// from a round trip through the decoder, as this once was written.
bool validUtf8(std::string_view s)
{
    // A leading byte order mark: the decoder drops it, so it never came back.
    if (s.starts_with("\xEF\xBB\xBF"))
        return false;
    return QUtf8StringView(s.data(), qsizetype(s.size())).isValidUtf8();
}

// Meant for error statuses: one below 500 that is not listed, even 200, reads "Error".
std::string statusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : "Error";
    }
}

// "Example.COM.:8080" becomes "example.com" and "[::1]:80" becomes "[::1]". The port is cut off
// unchecked, which is why hostAllowed() calls portPartValid() first.
std::string hostName(std::string_view host)
{
    host = trimmed(host);
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return lower(close == std::string_view::npos ? host : host.substr(0, close + 1));
    }
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos)
        host = host.substr(0, colon);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return lower(host);
}

namespace {

// A Host header's port, when it has one, is a number: "[::1].evil.example" and
// "localhost:evil.example" name no host of ours.
bool portPartValid(std::string_view host)
{
    host = trimmed(host);
    std::string_view rest;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        rest = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        // Taken from the first colon, whereas hostName() cuts at the last. A bare "::1" or
        // "a:b:80" therefore fails here, as the second colon is no digit.
        rest = host.substr(colon);
    }
    if (rest.empty())
        return true;
    // rest is not empty here, so substr(1) and front() are valid. A colon with nothing after it is
    // refused.
    const std::string_view port = rest.substr(1);
    return rest.front() == ':' && !port.empty() && port.size() <= 5
        && port.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& names)
{
    if (!portPartValid(host))
        return false;
    const std::string name = hostName(host);
    // Only a blank header passes here; ":80" also has an empty name but is refused.
    if (name.empty())
        return trimmed(host).empty();
    // Sixteen bytes hold an IPv6 address, the larger of the two. Only whether inet_pton() can
    // parse the text matters; the address itself is not used.
    unsigned char address[16];
    if (name.front() == '[' && name.back() == ']')
        return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address) == 1;
    if (::inet_pton(AF_INET, name.c_str(), address) == 1)
        return true;
    if (name == "localhost")
        return true;
    // The given names go through hostName() too, so an entry with capitals, a port or a trailing
    // dot still matches.
    return std::any_of(names.begin(), names.end(), [&name](const std::string& n) { return hostName(n) == name; });
}

// Each step adds what it can, so a failed lookup still leaves the host name and its short form.
// The list may hold duplicates, and the lookup can wait on the resolver.
std::vector<std::string> machineHostNames()
{
    std::vector<std::string> names;
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the zero at its end survives even when a long
    // name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0])
        return names;
    const std::string full = buffer;
    names.push_back(full);
    if (const std::size_t dot = full.find('.'); dot != std::string::npos)
        names.push_back(full.substr(0, dot));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(full.c_str(), nullptr, &hints, &found) == 0 && found) {
        // The resolver puts the canonical name in the first entry only. It is copied before
        // freeaddrinfo() releases it.
        if (found->ai_canonname && *found->ai_canonname)
            names.emplace_back(found->ai_canonname);
        ::freeaddrinfo(found);
    }
    return names;
}

} // namespace web::http
