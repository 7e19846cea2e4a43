// The operator password's Digest check without a socket: challenges made, answers
// computed as a browser computes them, and what each answer is taken for.
#include "web/http/DigestAuth.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace web::http {
namespace {

const std::string User = "operator";
const std::string Realm = "Tessival operator";
// Holds blanks and a colon on purpose of the check: the hashed string is user, realm and password
// joined by colons, and the password comes last, so its own colon goes in unchanged.
const std::string Password = "a venue password: 7 horses";

// A failed match is recorded and an empty string returned, so the calling test goes on. The match
// refers into the challenge, and the return value copies the nonce out of it.
std::string nonceOf(const std::string& challenge)
{
    std::smatch found;
    EXPECT_TRUE(std::regex_search(challenge, found, std::regex("nonce=\"([0-9a-f]+)\"")));
    return found[1];
}

// What a client sends, every part of it open to a case's change.
struct Answer {
    std::string algorithm = "SHA-256"; // empty: none named (MD5)
    std::string user = User;
    std::string realm = Realm;
    std::string password = Password;
    std::string method = "GET";
    std::string uri = "/s/0123456789abcdef/?x=1";
    std::string nonce;
    std::string nc = "00000001";
    std::string cnonce = "0a4f113b";

    // Computes the response from the members as they stand at the call. A changed user or path is
    // therefore hashed as well as named, giving a consistent answer to a different question rather
    // than a damaged one.
    std::string field() const
    {
        // Anything but the exact name "SHA-256" is hashed with MD5, the empty name included, since
        // Digest takes MD5 when no algorithm is named.
        const auto algorithmId = algorithm == "SHA-256" ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
        const auto h = [algorithmId](const std::string& text) {
            return QCryptographicHash::hash(QByteArray::fromStdString(text), algorithmId).toHex().toStdString();
        };
        // The first inner hash covers the identity, the last one the method and path. The nonce,
        // count and client nonce between them tie the response to one request.
        const std::string response = h(h(user + ":" + realm + ":" + password) + ":" + nonce + ":" + nc + ":" + cnonce
            + ":auth:" + h(method + ":" + uri));
        return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri
            + "\"" + (algorithm.empty() ? "" : ", algorithm=" + algorithm) + ", response=\"" + response
            + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    }
};

TEST(DigestAuth, ChallengesOfferSha256ThenMd5AndSayWhenStale)
{
    DigestAuth digest(User, Realm, Password);
    // Both challenges carry the same nonce and differ only in the algorithm. SHA-256 stands first
    // because a client is expected to use the first one it supports.
    const std::vector<std::string> fresh = digest.challenge(false);
    ASSERT_EQ(fresh.size(), 2u);
    const std::string nonce = nonceOf(fresh[0]);
    EXPECT_EQ(fresh[0],
        "Digest realm=\"Tessival operator\",qop=\"auth\",nonce=\"" + nonce + "\",opaque=\"7465737369766f6c\",algorithm=sha-256");
    EXPECT_EQ(fresh[1],
        "Digest realm=\"Tessival operator\",qop=\"auth\",nonce=\"" + nonce + "\",opaque=\"7465737369766f6c\",algorithm=md5");
    const std::vector<std::string> stale = digest.challenge(true);
    // The stale mark tells a browser that only the nonce was out of date, so it can answer again
    // with the password it has, without asking the user.
    EXPECT_TRUE(stale[0].ends_with(",stale=\"true\"")) << stale[0];
    EXPECT_NE(nonceOf(stale[0]), nonceOf(fresh[0]));
}

// Each answer to a fresh challenge, changed in one way, against the request it came with.
TEST(DigestAuth, AnswersAreTakenForWhatTheyAre)
{
    using R = DigestAuth::Result;
    const std::string target = "/s/0123456789abcdef/?x=1";
    // Wrong means the answer does not fit the password or the request. Stale means the nonce or
    // count cannot be used, even though the password is right, as with the nonce taken from
    // another DigestAuth. A count of 0 is readable but never valid, hence Stale, while one that is
    // not hex is Wrong.
    struct Case {
        const char* name;
        void (*change)(Answer&);
        R expected;
    } cases[] = {
        {"SHA-256", [](Answer&) {}, R::Accepted},
        {"MD5", [](Answer& a) { a.algorithm = "MD5"; }, R::Accepted},
        {"no algorithm named (MD5)", [](Answer& a) { a.algorithm.clear(); }, R::Accepted},
        {"another password", [](Answer& a) { a.password = "a venue password: 8 horses"; }, R::Wrong},
        {"another user", [](Answer& a) { a.user = "audience"; }, R::Wrong},
        {"another realm", [](Answer& a) { a.realm = "elsewhere"; }, R::Wrong},
        {"another path", [](Answer& a) { a.uri = "/"; }, R::Wrong},
        {"another method", [](Answer& a) { a.method = "POST"; }, R::Wrong},
        {"count 0", [](Answer& a) { a.nc = "00000000"; }, R::Stale},
        {"count not hex", [](Answer& a) { a.nc = "0000000g"; }, R::Wrong},
        {"a nonce of another run", [](Answer& a) { a.nonce = nonceOf(DigestAuth(User, Realm, Password).challenge(false)[0]); }, R::Stale},
        {"a made-up nonce", [](Answer& a) { a.nonce = std::string(80, 'a'); }, R::Stale},
    };
    for (const Case& c : cases) {
        // A new checker for each case, so that count 1 has not been used up by the case before.
        DigestAuth digest(User, Realm, Password);
        Answer answer;
        answer.nonce = nonceOf(digest.challenge(false)[0]);
        // Comes after the fresh nonce is set, so that a case can replace the nonce too.
        c.change(answer);
        EXPECT_EQ(digest.check("GET", target, answer.field()), c.expected) << c.name;
    }
}

// A count is taken once, in any order; a nonce past its life or let go is asked
// again, never taken for a wrong password.
TEST(DigestAuth, CountsAreTakenOnceAndOldNoncesAreStale)
{
    using R = DigestAuth::Result;
    DigestAuth digest(User, Realm, Password);
    Answer answer;
    answer.uri = "/res/forms.js";
    answer.nonce = nonceOf(digest.challenge(false)[0]);
    // Signs the request anew for every call, so a refusal here comes from the count and not from a
    // response that fails to match.
    const auto check = [&](const char* nc, const std::string& cnonce = "0a4f113b") {
        answer.nc = nc;
        answer.cnonce = cnonce;
        return digest.check("GET", "/res/forms.js", answer.field());
    };
    EXPECT_EQ(check("00000001"), R::Accepted);
    EXPECT_EQ(check("00000001"), R::Stale) << "the same request again";
    // Use is remembered by nonce and count alone; a new client nonce does not free a count.
    EXPECT_EQ(check("00000001", "77aa"), R::Stale) << "the same count with another client nonce";
    EXPECT_EQ(check("00000003"), R::Accepted);
    // Taking 3 first leaves 2 open, and it can then be used once.
    EXPECT_EQ(check("00000002"), R::Accepted) << "out of order";
    EXPECT_EQ(check("00000002"), R::Stale);
    EXPECT_EQ(check("00000050"), R::Accepted);
    // Counts are hex: 0x50 is 80 and 0x20 is 32, a distance of 48. The count 4 in the next check
    // was never used, but at 76 back it can no longer be told from a used one, so it is refused.
    EXPECT_EQ(check("00000020"), R::Accepted) << "48 back, within the window";
    EXPECT_EQ(check("00000004"), R::Stale) << "76 back, beyond the window";

    // A negative life makes the nonce expire as it is issued, so the test need not wait.
    DigestAuth past(User, Realm, Password, std::chrono::seconds(-1));
    answer.nonce = nonceOf(past.challenge(false)[0]);
    answer.nc = "00000001";
    EXPECT_EQ(past.check("GET", "/res/forms.js", answer.field()), R::Stale) << "past its life";

    // With room for one nonce, the second challenge pushes out the first, long before its five
    // minutes are over.
    DigestAuth small(User, Realm, Password, std::chrono::minutes(5), 1);
    answer.nonce = nonceOf(small.challenge(false)[0]);
    small.challenge(false);
    EXPECT_EQ(small.check("GET", "/res/forms.js", answer.field()), R::Stale) << "let go for a newer one";
}

// Two browsers challenged for the same address at the same moment each get a
// nonce of their own, so each first answer is taken.
TEST(DigestAuth, BrowsersChallengedTogetherAreEachTaken)
{
    DigestAuth digest(User, Realm, Password);
    Answer first, second;
    first.uri = second.uri = "/res/forms.js";
    // Both answers use count 1, so with a shared nonce the second would be Stale.
    first.nonce = nonceOf(digest.challenge(false)[0]);
    second.nonce = nonceOf(digest.challenge(false)[0]);
    second.cnonce = "5ccc069c";
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_EQ(digest.check("GET", "/res/forms.js", first.field()), DigestAuth::Result::Accepted);
    EXPECT_EQ(digest.check("GET", "/res/forms.js", second.field()), DigestAuth::Result::Accepted);
}

// The credentials field as the parameters it names.
TEST(DigestAuth, CredentialsFieldsAreParsedOrRefused)
{
    using Map = std::map<std::string, std::string>;
    // An empty map means a Digest field without parameters; nullopt means the field is refused.
    // Scheme and parameter names match in either case and names come out in lower case. Blanks
    // around "=" and a trailing comma are accepted, and a comma inside quotes belongs to the
    // value. An unclosed quote, a repeated name, a name without a value or a missing comma refuses
    // the whole field.
    const struct {
        const char* field;
        std::optional<Map> expected;
    } cases[] = {
        {R"(Digest username="operator", nc=00000001)", Map{{"username", "operator"}, {"nc", "00000001"}}},
        {R"(digest  Username = "a \"quoted\" name" ,qop=auth,)", Map{{"username", "a \"quoted\" name"}, {"qop", "auth"}}},
        {R"(Digest uri="/a,b?c=d", response="")", Map{{"uri", "/a,b?c=d"}, {"response", ""}}},
        {"Digest", Map{}},
        {R"(Digest username="open)", std::nullopt},
        {R"(Digest nc=1, nc=2)", std::nullopt},
        {R"(Digest nc)", std::nullopt},
        {R"(Digest nc=1 qop=auth)", std::nullopt},
        {R"(Basic b3BlcmF0b3I6eA==)", std::nullopt},
        {R"(Digestnc=1)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DigestAuth::parameters(c.field), c.expected) << c.field;
}

} // namespace
} // namespace web::http
