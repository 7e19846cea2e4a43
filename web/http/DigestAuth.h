#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web::http {

// HTTP Digest authentication (qop "auth", SHA-256 or MD5) for one user and realm.
//
// Each challenge carries a nonce of its own: random bytes and the time it was made,
// signed with a secret of this run, good for any path of the server for `nonceLife`.
// Two browsers challenged at the same moment never share one, so neither answer is
// taken for the other's replay. A nonce count is taken once: a request sent again as
// it was, or a nonce this server no longer knows (too old, another run's, or let go
// to keep the bound), is asked again with stale=true, which a browser answers without
// asking its user; only an answer computed with another password is Wrong.
//
// Safe to use from several threads at once.
class DigestAuth {
public:
    enum class Result { Accepted, Stale, Wrong };

    // At most `maxNonces` challenges are remembered; the oldest are let go first.
    DigestAuth(std::string user, std::string realm, std::string password,
        std::chrono::seconds nonceLife = std::chrono::minutes(5), std::size_t maxNonces = 4096);

    // The WWW-Authenticate values of one challenge, in the order to send them:
    // SHA-256 first, then MD5 for clients that know nothing else.
    std::vector<std::string> challenge(bool stale);

    // The Authorization field of a request ("Digest ..."), checked for the request's
    // method and its target as it stood on the request line.
    Result check(std::string_view method, std::string_view requestTarget, std::string_view authorization);

    // The parameters of a "Digest" credentials field (names in lower case,
    // quoted strings unquoted); nullopt when the field is not well formed.
    static std::optional<std::map<std::string, std::string>> parameters(std::string_view authorization);

private:
    using Clock = std::chrono::steady_clock;
    struct Counts {
        std::uint64_t highest = 0;
        std::uint64_t below = 0; // bit i: highest - 1 - i was taken
    };

    std::string makeNonce(Clock::time_point made) const;
    // Whether the nonce is one of ours and still young enough.
    enum class NonceState { Good, Old, Foreign };
    NonceState nonceState(std::string_view nonce) const;

    const std::string m_user;
    const std::string m_realm;
    const std::string m_password;
    const std::chrono::seconds m_nonceLife;
    const std::size_t m_maxNonces;
    std::string m_secret;
    Clock::time_point m_epoch;

    std::mutex m_mutex;
    std::map<std::string, Counts, std::less<>> m_counts;
    std::deque<std::string> m_order; // the remembered nonces, oldest first
};

} // namespace web::http
