// The HTTP layer's pure pieces, without a socket.
#include "web/WebRoutes.h"
#include "web/http/HttpHelpers.h"
#include "web/http/HttpMessage.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace web::http;

// The header is split at semicolons, blanks around each part are dropped, and the name must match
// whole. All matches are returned in header order, so a caller can notice a cookie that was sent
// twice.
TEST(WebHttp, CookieValuesFindEveryValueOfTheName)
{
    struct Case {
        const char* header;
        // An empty list means the cookie is absent. That differs from a list holding one empty
        // string, which is what "IWSESSION=" gives. Only the first equals sign separates name from
        // value, so "a=b" survives as a value.
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"", {}},
        {"IWSESSION=abc", {"abc"}},
        {"a=1; IWSESSION=abc ;IWSESSION=def", {"abc", "def"}},
        {"XIWSESSION=abc; IWSESSIONX=def", {}},
        {"IWSESSION=", {""}},
        {"IWSESSION", {}},
        {"  IWSESSION=a=b  ", {"a=b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cookieValues(c.header, "IWSESSION"), c.values) << c.header;
}

TEST(WebHttp, CodingIsGzipThenDeflateAndNeverBrotli)
{
    struct Case {
        const char* accept;
        Coding coding;
    };
    // The choice follows the server's preference and not the order of the header. A weight of zero
    // rules a coding out, so "gzip;q=0, deflate;q=0.5" gives Deflate, and a lone "*" admits gzip.
    // When neither is acceptable, the body stays as it is.
    const Case cases[] = {
        {"gzip, deflate, br, zstd", Coding::Gzip},
        {"br, deflate", Coding::Deflate},
        {"br", Coding::Identity},
        {"", Coding::Identity},
        {"GZIP", Coding::Gzip},
        {"gzip;q=0, deflate;q=0.5", Coding::Deflate},
        {"gzip;q=0,deflate;q=0", Coding::Identity},
        {"*", Coding::Gzip},
        {"x-gzip", Coding::Gzip},
        {"identity", Coding::Identity},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseCoding(c.accept), c.coding) << c.accept;
}

TEST(WebHttp, CompressionIsZlibAtTheGivenLevel)
{
    std::string text;
    // The number in the text runs from 0 to 36 and then repeats, which makes the input easy to
    // compress. The bound of a quarter of the size below relies on that.
    for (int i = 0; i < 2000; ++i)
        text += "caption line " + std::to_string(i % 37) + "\n";
    for (Coding coding : {Coding::Gzip, Coding::Deflate}) {
        std::string packed;
        ASSERT_TRUE(compress(text, coding, 6, &packed));
        EXPECT_LT(packed.size(), text.size() / 4);
        // Zeroing the struct leaves the allocator pointers null, which tells zlib to use its own.
        // This has to happen before inflateInit2.
        z_stream z{};
        // The window bits also select the wrapper: 31 is 15 plus 16 and expects a gzip header,
        // while plain 15 expects a zlib one. Deflate here therefore means the zlib format and not
        // a raw stream, and the wrong wrapper would make inflate fail.
        ASSERT_EQ(inflateInit2(&z, coding == Coding::Gzip ? 31 : 15), Z_OK);
        // The buffer is 16 bytes larger than the text, so a result that is slightly too long shows
        // up in the comparison.
        std::string out(text.size() + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        // Everything is unpacked in one call. Z_STREAM_END is returned only once the trailing
        // checksum has been read and matched, so a truncated stream fails here.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        // Drops the unused tail of the buffer, which would otherwise make the strings differ.
        out.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(out, text);
    }
}

TEST(WebHttp, FormsAreParsedStrictly)
{
    struct Case {
        const char* body;
        bool ok;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // Every field needs an equals sign, though either side of it may be empty, and an empty body
    // is a valid form without fields. A stray ampersand leaves an empty field and fails the whole
    // body. Decoding follows splitting: "a+b%26c%3D" becomes "a b&c=" and its decoded & and =
    // separate nothing.
    const Case cases[] = {
        {"", true, {}},
        {"ctl=ButtonGo&ev=click", true, {{"ctl", "ButtonGo"}, {"ev", "click"}}},
        {"v.Name=a+b%26c%3D", true, {{"v.Name", "a b&c="}}},
        {"a=&b=", true, {{"a", ""}, {"b", ""}}},
        {"a=%4", false, {}},
        {"a=%zz", false, {}},
        {"a", false, {}},
        {"a=1&", false, {}},
        {"a=1&&b=2", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> fields;
        EXPECT_EQ(parseForm(c.body, &fields), c.ok) << c.body;
        // The fields are compared only after success, so what a failed parse leaves in the list is
        // not fixed by this test.
        if (c.ok) {
            EXPECT_EQ(fields, c.fields) << c.body;
        }
    }
}

TEST(WebHttp, Utf8IsCheckedStrictly)
{
    struct Case {
        // A view with the sv suffix keeps its length, so "a\0b" is three bytes. As a plain C
        // string it would end after the first.
        std::string_view text;
        bool valid;
        // Failures print this description, because the bytes themselves may not be printable.
        const char* what;
    };
    using namespace std::string_view_literals;
    // Several rows sit on either side of a limit: f4 8f bf bf is U+10FFFF and passes, while f4 90
    // 80 80 would be 0x110000 and fails. The literal with the leading mark is split in two because
    // the "a" after \xbf would be read as another hex digit.
    const Case cases[] = {
        {""sv, true, "empty"},
        {"Caf\xc3\xa9 \xe2\x82\xac"sv, true, "two and three bytes"},
        {"\xf0\x9f\x98\x80"sv, true, "four bytes"},
        {"\xf4\x8f\xbf\xbf"sv, true, "U+10FFFF"},
        {"\xef\xbf\xbf"sv, true, "U+FFFF"},
        {"a\0b"sv, true, "a NUL"},
        {"a\xef\xbb\xbf"sv, true, "a byte order mark after the start"},
        {"\xef\xbb\xbf"
         "a"sv,
            false, "a leading byte order mark"},
        {"\xff"sv, false, "a byte no character starts with"},
        {"\xc3"sv, false, "cut short"},
        {"\xf0\x9f\x98"sv, false, "four bytes cut short"},
        {"\xc3\x28"sv, false, "a continuation missing"},
        {"\x80"sv, false, "a lone continuation"},
        {"\xc0\xaf"sv, false, "overlong '/'"},
        {"\xe0\x80\xaf"sv, false, "overlong '/' in three bytes"},
        {"\xf0\x80\x80\xaf"sv, false, "overlong '/' in four bytes"},
        {"\xed\xa0\x80"sv, false, "a surrogate"},
        {"\xf4\x90\x80\x80"sv, false, "past U+10FFFF"},
        {"\xf5\x80\x80\x80"sv, false, "a lead byte past U+10FFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validUtf8(c.text), c.valid) << c.what;
}

TEST(WebHttp, SecretsCompareWhole)
{
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    // A shared beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(sameSecret("abc", "abcd"));
    EXPECT_FALSE(sameSecret("", "a"));
}

TEST(WebHttp, HostsAreThisMachinesNamesOnly)
{
    // The last name has capitals and a final dot, while its row asks for "captions.example:80". It
    // matches only if case and the final dot are ignored in the configured names as well.
    const std::vector<std::string> names = {"display", "display.venue.lan", "Captions.Example."};
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8888", true},
        {"192.168.1.20", true},
        {"[::1]:8888", true},
        {"[fe80::1]", true},
        {"localhost:8888", true},
        {"LOCALHOST", true},
        {"localhost.:8888", true},
        {"display:8888", true},
        {"display.venue.lan", true},
        {"captions.example:80", true},
        {"", true}, // HTTP/1.0 without Host: no browser sends that
        {"attacker.example:8888", false},
        {"display.attacker.example", false},
        {"localhost.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"[not an address]", false},
        {"999.1.1.1", false},
        {":8888", false},
        // Nothing but a numeric port after the name.
        {"[::1].evil.example", false},
        {"[::1]:evil", false},
        {"localhost:evil.example", false},
        {"127.0.0.1:80:80", false},
        {"display:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostAllowed(c.host, names), c.allowed) << c.host;
}

TEST(WebHttp, HeadersCompareNamesWithoutCase)
{
    Headers h;
    h.add("Content-Type", "text/plain");
    h.add("X-A", "1");
    // add() keeps the earlier field, so two fields now share this name and get() returns the
    // first.
    h.add("x-a", "2");
    EXPECT_EQ(h.get("content-type"), "text/plain");
    EXPECT_EQ(h.get("X-A"), "1");
    EXPECT_TRUE(h.has("CONTENT-TYPE"));
    // set() replaces both earlier X-A fields with one, which takes the count from three to two.
    h.set("X-a", "3");
    EXPECT_EQ(h.get("x-a"), "3");
    EXPECT_EQ(h.fields().size(), 2u);
    h.remove("content-type");
    EXPECT_FALSE(h.has("Content-Type"));
}

TEST(WebRoutePaths, SessionAndResourcePathsAreReadStrictly)
{
    struct Case {
        const char* path;
        // What must follow the tag's slash, matched exactly: an empty rest does not accept a path
        // that ends in "event".
        const char* rest;
        const char* tag;
    };
    // A tag is exactly sixteen lower-case hex digits followed by a slash. Anything else gives an
    // empty string, as do fifteen digits or capitals.
    const Case tags[] = {
        {"/s/0123456789abcdef/", "", "0123456789abcdef"},
        {"/s/0123456789abcdef/event", "event", "0123456789abcdef"},
        {"/s/0123456789abcdef/event", "", ""},
        {"/s/0123456789ABCDEF/", "", ""},
        {"/s/0123456789abcde/", "", ""},
        {"/s/0123456789abcdef", "", ""},
        {"/x/0123456789abcdef/", "", ""},
    };
    for (const Case& c : tags)
        EXPECT_EQ(web::sessionTag(c.path, c.rest), c.tag) << c.path << " " << c.rest;

    // A resource name is lower-case letters or digits, one dot and an extension of letters only,
    // so "a.j5" fails. Slashes and further dots are refused, which keeps "../x.js" from naming a
    // file elsewhere.
    const std::pair<const char*, const char*> names[] = {
        {"/res/forms.js", "forms.js"},
        {"/res/logo1.svg", "logo1.svg"},
        {"/res/forms", ""},
        {"/res/.js", ""},
        {"/res/forms.", ""},
        {"/res/Forms.js", ""},
        {"/res/a.b.js", ""},
        {"/res/a.j5", ""},
        {"/res/../x.js", ""},
        {"/other/forms.js", ""},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(web::resourceName(path), name) << path;
}

TEST(WebRoutePaths, CrossSiteRequestsAreToldBySecFetchSiteOrOrigin)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool crossSite;
    };
    // A request with neither header counts as local, so clients that send neither still work.
    // "same-site" is treated as foreign, since another host of the same site may have sent it. An
    // Origin is compared with Host: evil:8888 is not h:8888.
    const Case cases[] = {
        {{{"Host", "h:8888"}}, false},
        {{{"Host", "h:8888"}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://h:8888"}}, false},
        {{{"Host", "h:8888"}, {"Sec-Fetch-Site", "cross-site"}}, true},
        {{{"Host", "h:8888"}, {"Sec-Fetch-Site", "same-site"}}, true},
        {{{"Host", "h:8888"}, {"Origin", "http://evil:8888"}}, true},
    };
    for (const Case& c : cases) {
        // A new request for each row keeps one row's headers out of the next.
        Request req;
        for (const auto& [name, value] : c.headers)
            req.headers.add(name, value);
        // back() needs a non-empty list, so every row must carry at least its Host header.
        EXPECT_EQ(web::crossSite(req), c.crossSite) << c.headers.back().first << ": " << c.headers.back().second;
    }
}
