// Web server HTTP: limits, malformed and hostile requests, the page files,
// compression and the live view.
#include "WebServerFixture.h"

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

// The session must survive a refused upload: the same Session sends a normal click afterwards and
// gets 200.
TEST_F(WebServerTest, OversizedBodyIsRefusedAndTheServerRunsOn)
{
    start();
    Session s = open();
    // 100 * 1024 digits make a body of over 102400 bytes. As an item index the value would be
    // answered with 400, so a 413 shows that the size is judged before the fields are.
    auto res = webtest::post(port, s, "ctl=ButtonGo&ev=click&v.ComboColour=" + std::string(100 * 1024, '1'));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(webtest::event(port, s, "ButtonGo", "click")->status, 200);
}

// Raw bytes on a socket: the answer's status line.
std::string rawExchange(int port, const std::string& bytes)
{
    // A plain socket is used because an HTTP client library builds well-formed requests, while the
    // callers need to send broken ones.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into sockaddr_in in network byte order, hence htons and htonl.
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return. Without it SIGPIPE would end the whole test program.
    [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Each recv waits at most 3 seconds. After that it returns -1, which ends the loop below
    // instead of hanging the test.
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[4096];
    // The status line may arrive in pieces, so bytes are collected until the first line end is in.
    // A result of 0 means the server closed the connection, a negative one an error or the
    // time-out.
    while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, std::size_t(n));
    ::close(fd);
    // Without a line end find() gives npos and substr() returns all that arrived. If the server
    // hung up without a word, that is the empty string.
    return answer.substr(0, answer.find("\r\n"));
}

// Sends each broken or unserved request on a connection of its own and expects a status in the
// 400s, then opens a normal session to show that the server is still working.
TEST_F(WebServerTest, MalformedRequestsGet4xxAndTheServerRunsOn)
{
    start();
    // A line that is no HTTP request line at all may also just be hung up on.
    const std::string hungUp;
    // The two session rows differ in form: XYZ is no possible address, while 0123456789abcdef has
    // the right 16 hex digits but was not handed out. Both must end in a 4xx.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage request line", "GARBAGE\r\n\r\n"},
        {"unknown path", "GET /nothing/here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"session address of bad form", "GET /s/XYZ/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"},
        {"event for a session address never given",
            "POST /s/0123456789abcdef/event HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
        {"method not served", "DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string status = rawExchange(port, bytes);
        // The name is a const char*, so it is made a std::string first; comparing the pointers
        // would not compare the text.
        const bool notHttp = std::string(name) == "garbage request line";
        // rfind with position 0 tests for a prefix: "HTTP/1.1 404 ..." passes, "HTTP/1.1 500 ..."
        // does not. The empty answer is accepted for the garbage line alone.
        EXPECT_TRUE(status.rfind("HTTP/1.1 4", 0) == 0 || (notHttp && status == hungUp)) << name << ": " << status;
    }
    EXPECT_FALSE(open().tag.empty());
}

// The resource files are fetched without a cookie, so they do not depend on a session.
TEST_F(WebServerTest, ResourcesAreServedAndUnknownOnesAreNot)
{
    start();
    auto c = webtest::client(port);
    auto script = c.Get("/res/forms.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "application/javascript; charset=UTF-8");
    EXPECT_TRUE(c.Get("/res/logo1.svg")->status == 200);
    EXPECT_EQ(c.Get("/res/missing.js")->status, 404);
    // A path that leads out of the resource folder gets the same 404 as a file that does not
    // exist.
    EXPECT_EQ(c.Get("/res/../CMakeLists.txt")->status, 404);
    EXPECT_EQ(c.Get("/res/live.html")->status, 404); // the live page is /live
}

// Reads an asset from the source tree in binary mode, so that no byte is translated. A file that
// cannot be opened gives an empty string, which callers have to check for.
std::string assetFile(const std::string& name)
{
    std::ifstream file(std::string(TESSIVAL_SOURCE_DIR) + "/web/assets/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(WebServerTest, ServedFilesAreTheAssetFilesByteForByte)
{
    // The frames are a local of the test and are handed to the fixture by pointer before start(),
    // so they must outlive the server's use of them.
    web::LiveFrames frames;
    liveFrames = &frames;
    start();
    httplib::Client c("127.0.0.1", port);
    // The client unpacks compressed replies, so the comparison is with the plain file whichever
    // coding was used.
    c.set_decompress(true);
    for (const char* name : {"forms.js", "forms.css", "live.js", "logo1.svg", "logo2.svg"}) {
        const std::string expected = assetFile(name);
        // Stops the test when the asset could not be read; otherwise an empty reply would count as
        // a match.
        ASSERT_FALSE(expected.empty()) << name;
        auto res = c.Get(std::string("/res/") + name);
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->body, expected) << name;
    }
    auto page = c.Get("/live");
    ASSERT_TRUE(page);
    // The live page comes from live.html, but under its own address /live and not under /res.
    EXPECT_EQ(page->body, assetFile("live.html"));
    frames.close();
}

// Unpacks a complete stream in one call. The window bits choose the wrapper: 15 means zlib, and
// 31, which is 15 + 16, means gzip.
std::string inflateAll(const std::string& packed, int windowBits)
{
    z_stream z{};
    inflateInit2(&z, windowBits);
    // The output is limited to 1 << 20 bytes, one mebibyte. Longer content would not reach the end
    // of the stream and would give an empty result.
    std::string out(1 << 20, '\0');
    // zlib declares next_in without const in its default build, hence the cast; inflate does not
    // write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // Anything but a stream read to its end counts as a failure and gives an empty string, so
    // half-unpacked data cannot pass for a result.
    return rc == Z_STREAM_END ? out : std::string();
}

// Builds the reference the replies are compared with. Besides the level, the window bits, the
// memory level 8 and the strategy all shape the output, so each must agree with the server's for
// the bytes to be equal.
std::string deflateAll(const std::string& plain, int level, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. With that
    // much room a single call with Z_FINISH completes the stream, and the string is then cut to
    // total_out.
    std::string out(deflateBound(&z, uLong(plain.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What the client offers and the coding it must get. The empty string also fits a reply without
// the header, since get_header_value then returns an empty string.
struct CodingCase {
    const char* acceptEncoding;
    const char* contentEncoding; // "" for none
};

TEST_F(WebServerTest, RepliesAreCompressedAtLevelSixWithGzipPreferred)
{
    start();
    Session s = open();
    // Gzip wins wherever it is allowed, whatever its place in the list, and "*" allows it too. A q
    // of 0 rules it out, so that row falls back to deflate. An offer of br alone gets the page
    // uncompressed.
    const std::vector<CodingCase> cases = {
        {"gzip, deflate, br, zstd", "gzip"}, // what Chromium offers: never Brotli
        {"br, gzip", "gzip"},
        {"deflate", "deflate"},
        {"br", ""},
        {"gzip;q=0, deflate", "deflate"},
        {"*", "gzip"},
        {"identity", ""},
    };
    // The uncompressed page is the reference for all rows. This works because fetching a page does
    // not change it, so each fetch in the loop renders the same text.
    std::string plain;
    {
        httplib::Client c("127.0.0.1", port);
        c.set_decompress(false);
        auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"Accept-Encoding", "identity"}});
        plain = res->body;
    }
    // Makes sure there is a real page to compare. It also keeps the empty string that inflateAll
    // returns on failure from ever equalling it.
    ASSERT_GT(plain.size(), 1000u);
    for (const CodingCase& k : cases) {
        httplib::Client c("127.0.0.1", port);
        // With unpacking off, res->body holds the bytes as they came over the wire, which the
        // comparison with deflateAll needs.
        c.set_decompress(false);
        auto res = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"Accept-Encoding", k.acceptEncoding}});
        ASSERT_TRUE(res) << k.acceptEncoding;
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), k.contentEncoding) << k.acceptEncoding;
        EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
        const std::string coding = k.contentEncoding;
        if (coding == "gzip") {
            EXPECT_EQ(inflateAll(res->body, 31), plain);
            // Byte for byte what zlib makes at level 6.
            EXPECT_EQ(res->body, deflateAll(plain, 6, 31)) << k.acceptEncoding;
            // If level 9 gave the same bytes for this page, the check above could not tell the two
            // levels apart.
            EXPECT_NE(res->body, deflateAll(plain, 9, 31));
        } else if (coding == "deflate") {
            // The coding "deflate" is a stream in the zlib wrapper, window bits 15, and not bare
            // deflate data.
            EXPECT_EQ(res->body, deflateAll(plain, 6, 15)) << k.acceptEncoding;
        } else {
            EXPECT_EQ(res->body, plain);
        }
    }
}

// Checks that the live page gets the same choice of coding and the same headers as the session
// pages, though it is fetched without a cookie.
TEST_F(WebServerTest, LiveViewGoesThroughTheCommonReplyPath)
{
    web::LiveFrames frames;
    liveFrames = &frames;
    start();
    const std::vector<CodingCase> cases = {
        {"gzip, deflate, br, zstd", "gzip"},
        {"deflate", "deflate"},
        {"br", ""},
        {"identity", ""},
    };
    for (const CodingCase& k : cases) {
        httplib::Client c("127.0.0.1", port);
        c.set_decompress(false);
        auto res = c.Get("/live", {{"Accept-Encoding", k.acceptEncoding}});
        ASSERT_TRUE(res) << k.acceptEncoding;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), k.contentEncoding) << k.acceptEncoding;
        EXPECT_EQ(res->get_header_value("X-UA-Compatible"), "IE=8");
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=UTF-8");
        // The policy lets the page load scripts from its own server, which is why its code sits in
        // /res/live.js; the script is fetched below to check which stream it opens.
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
    auto script = webtest::client(port).Get("/res/live.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->body.find("EventSource(\"/live/stream\")"), std::string::npos);
    frames.close();
}

// Runs two viewers on one stream, one reading and one not. The server must drop the second without
// holding up the first.
TEST_F(WebServerTest, LiveStreamFeedsReadersAndDropsAViewerThatNeverReads)
{
    web::LiveFrames frames(8);
    liveFrames = &frames;
    start();
    // A reader that reads, and a viewer with a tiny window that never does.
    auto c = webtest::client(port);
    // Both values are shared between the reader thread and the test, hence atomic.
    std::atomic<int> events{0};
    std::atomic<bool> stop{false};
    // A Get on an endless stream blocks until its callback returns false or the stream ends, so it
    // needs a thread of its own.
    std::thread reader([&] {
        c.Get("/live/stream", [&](const char* data, std::size_t length) {
            // Adds at most 1 per chunk, even if a chunk holds several events, and misses a marker
            // split over two chunks. The count is therefore a lower bound, which is enough for the
            // check below.
            events += int(std::string_view(data, length).find("event: frame") != std::string_view::npos);
            return !stop;
        });
    });
    const int sleeper = ::socket(AF_INET, SOCK_STREAM, 0);
    // The small buffer is set before connect, because it bounds the window offered to the server
    // from the start. The unread data then backs up on the server's side after a few frames.
    int small = 4096;
    ::setsockopt(sleeper, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sleeper, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string get = "GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(sleeper, get.data(), get.size(), MSG_NOSIGNAL);
    // Waits up to 100 * 20 ms, about 2 seconds, until both viewers are registered, so that
    // publishing starts with the two of them present.
    for (int i = 0; i < 100 && frames.viewerCount() < 2; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(frames.viewerCount(), 2);

    // Changing frames of noise: each a whole frame of some size.
    std::uint32_t seed = 1;
    // At most 400 frames 20 ms apart, so at least 8 seconds, but the loop ends as soon as the
    // silent viewer has been dropped.
    for (int i = 0; i < 400 && frames.viewerCount() > 1; ++i) {
        QImage frame(320, 120, QImage::Format_RGB32);
        // A simple generator with a fixed start value fills the picture, the same in each run.
        // Noise hardly compresses, so the 320 * 120 = 38400 pixels stay a large amount of data per
        // frame, and each frame differs from the last.
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                frame.setPixel(x, y, (seed = seed * 1664525 + 1013904223) >> 8);
        frames.publish(frame, 0xFFFFFF, 0);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(frames.viewerCount(), 1) << "the viewer that never reads is still served";
    // The reading viewer kept getting frames while the other one was stalled.
    EXPECT_GT(events.load(), 10);
    // The flag is looked at when a chunk arrives, and join() waits for the blocking Get to return,
    // so the flag is set and the stream closed before joining.
    stop = true;
    frames.close();
    reader.join();
    ::close(sleeper);
    server->stop(); // before the frames its streams read go
}

struct Hostile {
    const char* name;
    std::string method;
    std::string path; // "{s}" stands for the operator's session address
    httplib::Headers headers;
    std::string body;
};

TEST_F(WebServerTest, HostileRequestsChangeNothingEchoNoMarkupAndTheOperatorIsServedThroughout)
{
    start();
    Session op = open();
    // Many rows send the operator's real token. If it were empty they would be refused for that
    // and not for the part they are about.
    ASSERT_FALSE(op.token.empty());
    const std::string markup = "<script>alert(1)</script>";
    // Each forged value has the right form, 32 characters from a to f: i = 0 gives all a, i = 5
    // all f, and i = 6 starts again at a. None of them was issued by the server.
    std::string manyCookies;
    for (int i = 0; i < 300; ++i)
        manyCookies += "IWSESSION=" + std::string(32, char('a' + i % 6)) + "; ";
    const std::string form = "application/x-www-form-urlencoded";
    // Most event rows carry the operator's valid cookie and token and spoil one thing, so that
    // this one thing decides. The Origin that starts like ours shows why a comparison by prefix
    // will not do: it contains the full address and port and then goes on.
    const std::vector<Hostile> cases = {
        {"cookie of markup", "GET", "{s}", {{"Cookie", "IWSESSION=" + markup}}, ""},
        {"300 forged cookies", "GET", "{s}", {{"Cookie", manyCookies}}, ""},
        {"operator's tag, forged cookie", "POST", "{s}event",
            {{"Cookie", "IWSESSION=" + std::string(32, '0')}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"token of markup", "POST", "{s}event", {{"Cookie", op.cookie}, {"X-IW-Token", markup}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"Origin null", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Origin", "null"}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"Origin that only starts like ours", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token},
                {"Origin", "http://127.0.0.1:" + std::to_string(port) + ".evil.example"}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"Origin of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Origin", markup}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click"},
        {"control of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=" + webtest::encode(markup) + "&ev=click"},
        {"value named by markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click&v." + webtest::encode(markup) + "=1"},
        {"event of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=" + webtest::encode(markup)},
        {"hidden control", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}}, "ctl=LabelHidden&ev=click"},
        {"value of markup for a combo box", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", form}},
            "ctl=ButtonGo&ev=click&v.ComboColour=" + webtest::encode(markup)},
        {"content type of markup", "POST", "{s}event",
            {{"Cookie", op.cookie}, {"X-IW-Token", op.token}, {"Content-Type", markup}}, "ctl=ButtonGo&ev=click"},
        {"session address of markup", "GET", "/s/" + webtest::encode(markup) + "/", {}, ""},
        {"resource outside the folder", "GET", "/res/..%2f..%2fetc%2fpasswd", {}, ""},
        {"live page with markup in the query", "GET", "/?x=" + webtest::encode(markup), {{"User-Agent", markup}}, ""},
        {"Host of markup", "GET", "/", {{"Host", markup}, {"User-Agent", webtest::ChromeAgent}}, ""},
        {"agent of markup", "GET", "/", {{"User-Agent", markup}}, ""},
    };
    for (const Hostile& h : cases) {
        std::string path = h.path;
        // The placeholder is three characters long. The session's path ends in a slash, so
        // "{s}event" becomes /s/, the tag, and /event.
        if (const std::size_t at = path.find("{s}"); at != std::string::npos)
            path.replace(at, 3, op.path());
        httplib::Client c("127.0.0.1", port);
        c.set_follow_location(false);
        // Replies are unpacked before the search for markup, which could not be found in
        // compressed bytes.
        c.set_decompress(true);
        httplib::Headers headers = h.headers;
        // Rows without an agent of their own get an accepted one, so that the browser check is not
        // what refuses them.
        if (!headers.count("User-Agent"))
            headers.emplace("User-Agent", webtest::ChromeAgent);
        httplib::Request req;
        req.method = h.method;
        req.path = path;
        req.headers = headers;
        req.body = h.body;
        auto res = c.send(req);
        ASSERT_TRUE(res) << h.name;
        // The answer must be a refusal, not a server error, and not a redirect either: a 303 would
        // mean that a session was started.
        EXPECT_GE(res->status, 400) << h.name;
        EXPECT_LT(res->status, 500) << h.name;
        EXPECT_EQ(res->body.find("<script"), std::string::npos) << h.name << ": " << res->body;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << h.name;
        // The operator goes on working.
        auto ok = webtest::event(port, op, "ComboColour", "change", {{"ComboColour", "1"}});
        ASSERT_TRUE(ok) << h.name;
        // Checked after each row, so a request that ended the operator's session or used up the
        // token is reported under its own name.
        EXPECT_EQ(ok->status, 200) << h.name;
    }
    // Only the operator's own changes reached the display.
    for (const std::string& entry : display.entries())
        EXPECT_EQ(entry.find("post"), std::string::npos) << entry;
}

} // namespace
