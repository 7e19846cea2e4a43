/*
 * Issues Digest challenges and judges the answers to them. A challenge records a freshly signed
 * nonce with no counts taken; an answer is then parsed and tested for its fixed values, the
 * nonce's signature and age, and the password hash, and only after that is its nonce count marked
 * as taken. The secret and start time are set at construction and read without a lock, while
 * m_counts and m_order change together under m_mutex.
 */
#include "web/http/DigestAuth.h"
#include "web/http/HttpHelpers.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace web::http {

namespace {

constexpr std::size_t TimeHex = 16;   // 8 bytes: milliseconds since the run began
constexpr std::size_t RandomHex = 32; // 16 random bytes
constexpr std::size_t SignatureHex = 32; // the first 16 bytes of an HMAC-SHA-256
// 16 + 32 + 32 = 80 characters; nonceState() cuts a nonce at these lengths, so they must match
// what makeNonce() joins.
constexpr std::size_t NonceHex = TimeHex + RandomHex + SignatureHex;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string hex(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}

std::string hash(QCryptographicHash::Algorithm algorithm, const std::string& text)
{
    return hex(QCryptographicHash::hash(QByteArray::fromStdString(text), algorithm));
}

bool isHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

} // namespace

// At least one nonce is kept: with a bound of 0, challenge() would drop the nonce it had just
// recorded and check() could accept nothing.
DigestAuth::DigestAuth(
    std::string user, std::string realm, std::string password, std::chrono::seconds nonceLife, std::size_t maxNonces)
    : m_user(std::move(user))
    , m_realm(std::move(realm))
    , m_password(std::move(password))
    , m_nonceLife(nonceLife)
    , m_maxNonces(std::max<std::size_t>(1, maxNonces))
    , m_epoch(Clock::now())
{
    QByteArray secret(32, '\0');
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    m_secret = secret.toStdString();
}

// The signature covers the hex text, not the raw bytes, so nonceState() can sign the first 48
// characters just as they arrive.
std::string DigestAuth::makeNonce(Clock::time_point made) const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(made - m_epoch).count();
    QByteArray stamp(8, '\0');
    // Highest byte first: 1000 ms is 0x3e8, so the stamp reads 00000000000003e8.
    for (int i = 0; i < 8; ++i)
        stamp[i] = char((std::uint64_t(ms) >> (56 - 8 * i)) & 0xff);
    QByteArray random(16, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray body = stamp.toHex() + random.toHex();
    const QByteArray signature
        = QMessageAuthenticationCode::hash(body, QByteArray::fromStdString(m_secret), QCryptographicHash::Sha256);
    return body.toStdString() + hex(signature.left(16));
}

DigestAuth::NonceState DigestAuth::nonceState(std::string_view nonce) const
{
    if (nonce.size() != NonceHex || !isHex(nonce))
        return NonceState::Foreign;
    const QByteArray body = QByteArray(nonce.data(), qsizetype(TimeHex + RandomHex));
    const QByteArray signature
        = QMessageAuthenticationCode::hash(body, QByteArray::fromStdString(m_secret), QCryptographicHash::Sha256);
    // The body is signed as given, so a change of case there makes the nonce Foreign. The
    // signature part is compared in lower case, but check() still looks the nonce up by its exact
    // text.
    if (!sameSecret(hex(signature.left(16)), lower(nonce.substr(TimeHex + RandomHex))))
        return NonceState::Foreign;
    // This cannot throw: the 16 characters are known to be hex digits, and they fit 64 bits.
    const std::uint64_t ms = std::stoull(std::string(nonce.substr(0, TimeHex)), nullptr, 16);
    const auto age = Clock::now() - (m_epoch + std::chrono::milliseconds(ms));
    return age > m_nonceLife ? NonceState::Old : NonceState::Good;
}

std::vector<std::string> DigestAuth::challenge(bool stale)
{
    const std::string nonce = makeNonce(Clock::now());
    {
        std::lock_guard lock(m_mutex);
        m_counts.emplace(nonce, Counts{});
        m_order.push_back(nonce);
        // Age removes nothing here, only the bound does. Both containers lose the same nonce, so
        // m_order keeps listing the keys of m_counts.
        while (m_order.size() > m_maxNonces) {
            m_counts.erase(m_order.front());
            m_order.pop_front();
        }
    }
    // In the form browsers have been given from the start (the opaque value is
    // only echoed).
    std::vector<std::string> values;
    // Both values carry one nonce and so share one Counts: a count taken with one algorithm is
    // taken for the other too.
    for (const char* algorithm : {"sha-256", "md5"})
        values.push_back("Digest realm=\"" + m_realm + "\",qop=\"auth\",nonce=\"" + nonce
            + "\",opaque=\"7465737369766f6c\",algorithm=" + algorithm + (stale ? ",stale=\"true\"" : ""));
    return values;
}

std::optional<std::map<std::string, std::string>> DigestAuth::parameters(std::string_view field)
{
    std::size_t at = 0;
    while (at < field.size() && isSpace(field[at]))
        ++at;
    if (field.size() - at < 6 || lower(field.substr(at, 6)) != "digest")
        return std::nullopt;
    at += 6;
    // The scheme must be a whole word: "Digestx" is refused, while "Digest" alone gives an empty
    // map.
    if (at < field.size() && !isSpace(field[at]))
        return std::nullopt;
    std::map<std::string, std::string> out;
    while (true) {
        while (at < field.size() && (isSpace(field[at]) || field[at] == ','))
            ++at;
        if (at == field.size())
            break;
        const std::size_t nameStart = at;
        while (at < field.size() && field[at] != '=' && field[at] != ',' && !isSpace(field[at]) && field[at] != '"')
            ++at;
        std::string name = lower(field.substr(nameStart, at - nameStart));
        while (at < field.size() && isSpace(field[at]))
            ++at;
        // A name needs its '=': in "a b=1" the scan meets b where '=' is due and refuses the
        // field.
        if (name.empty() || at == field.size() || field[at] != '=')
            return std::nullopt;
        ++at;
        while (at < field.size() && isSpace(field[at]))
            ++at;
        std::string value;
        if (at < field.size() && field[at] == '"') {
            ++at;
            bool closed = false;
            while (at < field.size()) {
                char c = field[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // The character after a backslash is taken as it is, so an escaped quote joins the
                // value instead of ending it.
                if (c == '\\') {
                    if (at == field.size())
                        return std::nullopt;
                    c = field[at++];
                }
                value += c;
            }
            if (!closed)
                return std::nullopt;
        } else {
            const std::size_t valueStart = at;
            while (at < field.size() && field[at] != ',' && !isSpace(field[at]) && field[at] != '"')
                ++at;
            value = std::string(field.substr(valueStart, at - valueStart));
        }
        while (at < field.size() && isSpace(field[at]))
            ++at;
        // Only a comma or the end may follow a value, so "a=1 b=2" is refused.
        if (at < field.size() && field[at] != ',')
            return std::nullopt;
        if (!out.emplace(std::move(name), std::move(value)).second)
            return std::nullopt; // a parameter given twice
    }
    return out;
}

DigestAuth::Result DigestAuth::check(std::string_view method, std::string_view requestTarget, std::string_view field)
{
    const auto given = parameters(field);
    if (!given)
        return Result::Wrong;
    // An absent parameter reads as an empty one; this is how a missing algorithm falls to MD5
    // below.
    const auto value = [&given](const char* name) -> std::string {
        const auto it = given->find(name);
        return it == given->end() ? std::string() : it->second;
    };
    const std::string algorithmName = lower(value("algorithm"));
    QCryptographicHash::Algorithm algorithm;
    if (algorithmName.empty() || algorithmName == "md5")
        algorithm = QCryptographicHash::Md5;
    else if (algorithmName == "sha-256")
        algorithm = QCryptographicHash::Sha256;
    else
        return Result::Wrong;
    const std::string nonce = value("nonce");
    const std::string nc = value("nc");
    const std::string cnonce = value("cnonce");
    const std::string uri = value("uri");
    // The uri must equal the request line's target byte for byte, which ties the answer to this
    // request. Eight hex digits in nc also mean that std::stoull below can neither throw nor
    // overflow.
    if (value("username") != m_user || value("realm") != m_realm || lower(value("qop")) != "auth" || nc.size() != 8
        || !isHex(nc) || cnonce.empty() || uri != requestTarget || nonce.empty())
        return Result::Wrong;
    // Tested before the password, so an expired or foreign nonce leads to a new challenge whatever
    // the response holds.
    if (nonceState(nonce) != NonceState::Good)
        return Result::Stale;
    const std::string known = hash(algorithm, m_user + ":" + m_realm + ":" + m_password);
    const std::string asked = hash(algorithm, std::string(method) + ":" + uri);
    // nonce, nc and cnonce go in exactly as sent, because the client hashed that same text.
    const std::string expected = hash(algorithm, known + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + asked);
    if (!sameSecret(expected, lower(value("response"))))
        return Result::Wrong;

    // The right password: now whether this count of the nonce was taken before.
    const std::uint64_t count = std::stoull(nc, nullptr, 16);
    // Looking the count up and marking it happen under one lock, so two threads with the same
    // count cannot both be accepted.
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(nonce);
    if (it == m_counts.end() || count == 0)
        return Result::Stale;
    Counts& counts = it->second;
    // A new highest shifts the record. With highest 5 and below 0b1 (4 taken), count 8 gives jump
    // 3: below becomes 0b1000, then 0b1100 with the bit for 5.
    if (count > counts.highest) {
        const std::uint64_t jump = count - counts.highest;
        // Shifting a 64-bit value by 64 or more is undefined, hence the 0. At a jump of exactly 64
        // the old highest still fits, in bit 63.
        counts.below = jump >= 64 ? 0 : (counts.below << jump);
        if (counts.highest != 0 && jump <= 64)
            counts.below |= std::uint64_t(1) << (jump - 1);
        counts.highest = count;
        return Result::Accepted;
    }
    // Requests may arrive out of order, so a lower count is accepted once. With highest 8 and
    // below 0b1100, count 6 is two back, its bit 0b10 is clear, and it is taken; count 5 finds
    // 0b100 set and is Stale. More than 64 back there is no record left, so the count is refused.
    const std::uint64_t back = counts.highest - count; // 0: the highest itself
    if (back == 0 || back > 64)
        return Result::Stale;
    const std::uint64_t bit = std::uint64_t(1) << (back - 1);
    if (counts.below & bit)
        return Result::Stale;
    counts.below |= bit;
    return Result::Accepted;
}

} // namespace web::http
