// The real program's doors, headless, on loopback: stations (TCP, UDP), operators
// (the configuration pages) and the audience (the captions as text, the live
// view), each from an allowed, an audience-only and a stranger's address, with
// and without roles and an operator password; the program's own lines kept from
// everything the audience reads; a translated guest network's thousand readers
// beside the tight limit on one address's operator connections.
#include "web_attack_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <map>
#include <mutex>
#include <vector>

using namespace testing_support;

namespace {

const char* const Allowed = "127.0.0.1";
const char* const Audience = "127.0.0.2";
const char* const Stranger = "127.0.0.3";

// What an address may use.
enum class Role { Everything, AudienceOnly, Nothing };

// A raw request from a source address: the status of the answer, -1 for none.
// Reads only the status line, so that a stream's answer is enough.
int statusFrom(const char* source, int port, const std::string& method, const std::string& target,
    std::string* head = nullptr)
{
    // No connection leaves head untouched; once connected, head is filled even when the answer is
    // not HTTP.
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return -1;
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: "
        + webtest::ChromeAgent + "\r\nConnection: close\r\n";
    // An empty form still states its length, so the server knows that no body follows.
    if (method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n";
    request += "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The blank line ends the head. The five seconds are for each wait, not for the whole answer,
    // and a close or an error ends the loop with what has come so far.
    while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Without a blank line find gives npos, and substr then hands over everything received.
    if (head)
        *head = answer.substr(0, answer.find("\r\n\r\n"));
    // With position 0, rfind looks at the start only: an answer that merely contains the text
    // further on does not count.
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        return -1;
    // Skips the nine characters of "HTTP/1.1 "; atoi stops at the next space, so "HTTP/1.1 403
    // Forbidden" gives 403.
    return std::atoi(answer.c_str() + 9);
}

// The same through curl with the operator password (HTTP Digest).
int statusWithPassword(const char* source, int port, const std::string& method, const std::string& target)
{
    QProcess curl;
    // The body goes to /dev/null and -w prints the code of the last answer, so standard output
    // holds the number alone. --interface sets the source address. curl gives up after 30 seconds,
    // before the 40 that the wait below allows.
    QStringList args{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "--interface", source,
        "--digest", "-u", QString::fromStdString("operator:" + DoorsPassword), "-A", webtest::ChromeAgent, "-X",
        QString::fromStdString(method)};
    if (method == "POST")
        args << "-H" << "Content-Type: application/x-www-form-urlencoded" << "--data" << "";
    args << QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + target);
    curl.start("curl", args);
    // The two round trips of a Digest answer get all the time a loaded machine
    // needs: a time-out would print the 401 of the first.
    curl.waitForFinished(40000);
    // curl prints 000 when no answer came, and no output at all converts to 0 as well, so callers
    // take 0 for a failure.
    return curl.readAllStandardOutput().toInt();
}

// What curl prints, given time enough for a loaded machine.
std::string curlOutput(const QStringList& args)
{
    QProcess curl;
    // Callers add what they want printed: with no -o or -w of their own, the result is the body of
    // the answer.
    curl.start("curl", QStringList{"-s", "--max-time", "30"} + args);
    curl.waitForFinished(40000);
    return curl.readAllStandardOutput().toStdString();
}

// Whether a TCP station from this address is greeted (true) or closed on (false).
bool stationGreeted(const char* source, int port)
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return false;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    // A close makes the socket readable too, so poll alone proves nothing: recv gives 0 or -1 for
    // a closed connection and more than 0 only when the program has spoken. Three seconds of
    // silence count as not greeted, and recv is then skipped, as it would block.
    const bool greeted = ::poll(&p, 1, 3000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    ::close(fd);
    return greeted;
}

// Three bytes: 0x0b, '?' and '0'. A hexadecimal escape runs on over every hex digit that follows;
// here the question mark ends it.
const std::string StatusQuery = "\x0b?0";

// Whether a TCP station from this address gets the status report for its query.
bool stationReportedTo(const char* source, int port)
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return false;
    ::send(fd, StatusQuery.data(), StatusQuery.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[1024];
    pollfd p{fd, POLLIN, 0};
    // Searches all that has come so far, since other text may arrive before the report and the
    // report itself may be split between two reads.
    while (answer.find("DisplayLines=") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer.find("DisplayLines=") != std::string::npos;
}

// A datagram from a source address, sent from the socket returned (to read a reply on).
int datagramSocketFrom(const char* source, int port, const std::string& text)
{
    // The caller owns the socket and must close it. Close-on-exec keeps it out of the programs the
    // tests start while it is open.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; only the source address matters to the
    // roles.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(std::uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    return fd;
}

// For datagrams that expect no reply: what sendto has handed to the kernel is still delivered
// after the socket is closed.
void datagramFrom(const char* source, int port, const std::string& text)
{
    ::close(datagramSocketFrom(source, port, text));
}

// Whether a status report has come back on a datagram socket (waiting a little).
bool reportArrived(int fd)
{
    char buffer[1024];
    pollfd p{fd, POLLIN, 0};
    // A refused peer costs this full half second, since silence is the only sign of a refusal on
    // UDP.
    if (::poll(&p, 1, 500) <= 0)
        return false;
    // Reads one datagram, without blocking should poll have woken for nothing. The socket stays
    // open for the caller to close.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 && std::string(buffer, std::size_t(n)).find("DisplayLines=") != std::string::npos;
}

// A whole answer (small ones) from the allowed address, without password.
std::string bodyOf(int port, const std::string& target)
{
    httplib::Client c(Allowed, port);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    auto res = c.Get(target.c_str());
    // A failed request and an empty body look the same here, so a test that text is absent needs
    // another that something was read.
    return res ? res->body : std::string();
}

struct Door {
    const char* method;
    const char* target;
    // True where an audience-only address may enter as well, and where no password is asked even
    // when one is set; false for the operators' doors.
    bool audience;
};

// Every web route, by the kind of door it is.
const std::vector<Door> WebDoors = {
    {"GET", "/", false},
    {"GET", "/s/0123456789abcdef/", false},
    {"POST", "/s/0123456789abcdef/event", false},
    {"GET", "/res/forms.css", false},
    {"GET", "/res/forms.js", false},
    {"GET", "/res/logo1.svg", false},
    {"GET", "/no/such/page", false},
    {"GET", "/status", false},
    {"GET", "/captions", true},
    {"GET", "/captions/", true},
    {"GET", "/captions/captions.js", true},
    {"GET", "/captions/captions.css", true},
    {"GET", "/captions/stream", true},
    {"GET", "/captions/transcript.txt", true},
    {"GET", "/captions/transcript.vtt", true},
    {"GET", "/captions/transcript.srt", true},
    {"GET", "/live", true},
    {"GET", "/live/stream", true},
    {"GET", "/res/live.js", true},
    {"GET", "/favicon.ico", true}, // asked for by browsers on the audience's pages too
};

} // namespace

// Prepares a password file for each test but leaves the start to the test, since the options
// differ. GoogleTest builds a new fixture for every test, so the directory and its files are not
// shared between them.
class WebDoorsTest : public WebAttackTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        passwordFile = dir.filePath("password");
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(DoorsPassword + "\n"));
        file.close();
        // Readable by its owner alone: the program refuses a password file that other users may
        // read, as the test of unusable keys shows.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Started, and answering at the audience's door (the operator's may ask for a
    // password).
    void start(const QStringList& extra = {})
    {
        ASSERT_TRUE(program.start(QStringList{"--headless"} + extra)) << "the program never came up";
        webPort = program.webPort;
        // The captions page suits every setup here: the allowed address may read it under all the
        // roles used, and it never asks for the password.
        ASSERT_TRUE(waitUntil([&] { return statusFrom(Allowed, webPort, "GET", "/captions") == 200; }, 20000, 100))
            << "the web server never answered";
        // The kernel's peak of resident memory, taken only once the server answers, so that what
        // the start itself needed is part of the baseline.
        baselineKiB = statusKiB(program.processId(), "VmHWM:");
    }
    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    QString passwordFile;
};

// Tries each of five setups from three addresses at all 20 web doors, and at the TCP and UDP ports
// as well: 300 plain web requests, with a second one through curl wherever a password is asked
// for.
TEST_F(WebDoorsTest, EachRoleGetsExactlyItsDoors)
{
    // The options are what the program is given; the password flag and the three roles are what
    // the test then expects of it.
    struct Setup {
        const char* name;
        QStringList options;
        bool password;
        Role allowed, audience, stranger;
    };
    const QStringList roles{"--allow", "127.0.0.1/32", "--audience", "127.0.0.2/32"};
    const std::vector<Setup> setups = {
        {"no roles", {}, false, Role::Everything, Role::Everything, Role::Everything},
        {"roles", roles, false, Role::Everything, Role::AudienceOnly, Role::Nothing},
        {"roles and password", roles + QStringList{"--operator-password-file", passwordFile}, true, Role::Everything,
            Role::AudienceOnly, Role::Nothing},
        {"audience any", {"--allow", "127.0.0.1/32", "--audience", "any"}, false, Role::Everything,
            Role::AudienceOnly, Role::AudienceOnly},
        {"password only", {"--operator-password-file", passwordFile}, true, Role::Everything, Role::Everything,
            Role::Everything},
    };
    // Counts on across the setups, so that each run waits for a line of its own.
    int marker = 0;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        start(setup.options);
        const std::pair<const char*, Role> peers[] = {
            {Allowed, setup.allowed}, {Audience, setup.audience}, {Stranger, setup.stranger}};
        // These stay open past the loop over the peers, because the replies are looked for only
        // after the marker line has come through.
        std::map<std::string, int> queries; // the UDP status query's socket, by address
        for (const auto& [peer, role] : peers) {
            SCOPED_TRACE(peer);
            // Stations belong to the full role: an audience-only address is turned away here just
            // like a stranger.
            EXPECT_EQ(stationGreeted(peer, program.tcpPort), role == Role::Everything) << "TCP";
            EXPECT_EQ(stationReportedTo(peer, program.tcpPort), role == Role::Everything) << "TCP status query";
            // The text names its sender, so the transcript shows later whose datagrams were taken.
            datagramFrom(peer, program.udpPort, "datagram from " + std::string(peer) + "\r");
            queries[peer] = datagramSocketFrom(peer, program.udpPort, StatusQuery);
            for (const Door& door : WebDoors) {
                SCOPED_TRACE(door.target);
                // An audience-only address, for example, finds /live open and /status closed.
                const bool open = role == Role::Everything || (role == Role::AudienceOnly && door.audience);
                const int status = statusFrom(peer, webPort, door.method, door.target);
                // The role is settled before the password: with both set, a stranger asking for /
                // gets 403 and not the 401 that would invite a password.
                if (!open) {
                    EXPECT_EQ(status, 403);
                } else if (setup.password && !door.audience) {
                    EXPECT_EQ(status, 401) << "an operator door asks for the password";
                    // Only refusals and a missing answer are ruled out, not a particular code,
                    // since the list also holds a page that does not exist and an event for a
                    // made-up session.
                    const int given = statusWithPassword(peer, webPort, door.method, door.target);
                    EXPECT_TRUE(given != 401 && given != 403 && given > 0) << "with the password: " << given;
                } else {
                    EXPECT_TRUE(status != 401 && status != 403 && status > 0) << "got " << status;
                }
            }
        }
        // The datagrams drawn are those of addresses that may send; a line from the
        // allowed station, sent after them, shows that all had their turn.
        const std::string last = "marker " + std::to_string(++marker);
        datagramFrom(Allowed, program.udpPort, last + "\r");
        ASSERT_TRUE(waitUntil([&] { return bodyOf(webPort, "/captions/transcript.txt").find(last) != std::string::npos; },
            20000, 100));
        // Fetched after the marker has been seen, so a datagram missing here was refused and not
        // merely late.
        const std::string transcript = bodyOf(webPort, "/captions/transcript.txt");
        for (const auto& [peer, role] : peers)
            EXPECT_EQ(transcript.find("datagram from " + std::string(peer)) != std::string::npos,
                role == Role::Everything)
                << "UDP from " << peer;
        // Each query was read before the marker: the report is there, or never comes.
        for (const auto& [peer, role] : peers) {
            EXPECT_EQ(reportArrived(queries[peer]), role == Role::Everything) << "UDP status query from " << peer;
            ::close(queries[peer]);
        }
        // True for the three setups that restrict someone. With no roles, or with a password only,
        // every address has the full role and there is no refusal to report.
        if (setup.allowed != setup.stranger || setup.audience != Role::Everything) {
            const QString errors = QString::fromUtf8(program.standardError());
            // The numbers are left open, since only the form of the message is checked.
            EXPECT_TRUE(errors.contains(QRegularExpression(
                "refused so far \\(stations' connections and datagrams: \\d+, operator requests: \\d+, audience "
                "requests: \\d+")))
                << qPrintable(errors);
        }
        // The same program object is started again for the next setup, so this run has to end
        // first.
        program.stop();
    }
}

TEST_F(WebDoorsTest, OperatorAnswersAreNeverStoredAndTheStatusSaysWhetherAPasswordIsSet)
{
    start({"--operator-password-file", passwordFile});
    std::string head;
    // A page, a resource and a path that does not exist: all three ask for the password, so the
    // answer does not tell which paths are real.
    for (const char* target : {"/", "/res/forms.css", "/no/such/page"}) {
        EXPECT_EQ(statusFrom(Allowed, webPort, "GET", target, &head), 401) << target;
        EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << target << ":\n" << head;
        // Two challenges in one answer let a client without SHA-256 fall back to MD5.
        EXPECT_NE(head.find("algorithm=sha-256"), std::string::npos) << "SHA-256 offered:\n" << head;
        EXPECT_NE(head.find("algorithm=md5"), std::string::npos) << "MD5 besides:\n" << head;
    }
    EXPECT_EQ(statusFrom(Allowed, webPort, "GET", "/captions/captions.css", &head), 200);
    EXPECT_EQ(head.find("no-store"), std::string::npos) << "the audience's page may be cached:\n" << head;
    const QString errors = QString::fromUtf8(program.standardError());
    EXPECT_TRUE(errors.contains("operator doors ask for the operator password")) << qPrintable(errors);
    EXPECT_FALSE(errors.contains(QString::fromStdString(DoorsPassword))) << "never the password itself";
    // The operators' /status says so too, behind the password.
    EXPECT_EQ(statusFrom(Allowed, webPort, "GET", "/status"), 401);
    const std::string status = curlOutput({"--digest", "-u", QString::fromStdString("operator:" + DoorsPassword),
        QString("http://127.0.0.1:%1/status").arg(webPort)});
    // Compared as text, so the order of the two fields and the lack of spaces between them are
    // part of what is checked.
    EXPECT_NE(status.find("\"operatorPassword\":true,\"https\":false"), std::string::npos) << status;
    EXPECT_EQ(status.find("seven horses"), std::string::npos) << status;
    // Whether a password is set is decided by the start options, so the other half needs a new
    // run.
    program.stop();
    // And without a password, that none is set.
    start();
    const std::string open = bodyOf(webPort, "/status");
    EXPECT_NE(open.find("\"operatorPassword\":false,\"https\":false"), std::string::npos) << open;
}

TEST_F(WebDoorsTest, KeysThatCannotServeEndTheProgramWithAMessage)
{
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    const QString otherKey = dir.filePath("other.pem");
    ASSERT_TRUE(makeCertificate(cert, key));
    // A sound key in itself, made apart from the certificate, so that only the mismatch can be the
    // reason for refusing it.
    ASSERT_EQ(QProcess::execute(
                  "openssl", {"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", otherKey}),
        0);
    // Same content as the good password file, with read permission for others as the one
    // difference.
    const QString open = dir.filePath("open-password");
    QFile::copy(passwordFile, open);
    QFile(open).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const QString empty = dir.filePath("empty-password");
    QFile(empty).open(QIODevice::WriteOnly);
    // Private like the good file, so that the program complains of the missing password and not of
    // the permissions.
    QFile(empty).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Each case spoils one thing and names a part of the message it must bring, so a refusal for
    // another reason fails the test.
    const struct {
        QStringList options;
        const char* message;
    } cases[] = {
        {{"--tls-cert", cert, "--tls-key", otherKey}, "does not belong to the certificate"},
        {{"--tls-cert", cert, "--tls-key", passwordFile}, "are not a PEM certificate and its key"},
        {{"--tls-cert", dir.filePath("none.pem"), "--tls-key", key}, "cannot read"},
        {{"--tls-cert", cert}, "--tls-cert and --tls-key go together"},
        {{"--operator-password-file", open}, "may be read by other users"},
        {{"--operator-password-file", empty}, "holds no password"},
        {{"--operator-password-file", dir.filePath("none")}, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(program.startOnce(QStringList{"--headless"} + c.options));
        // The program must end by itself; one that kept running despite unusable keys would fail
        // here.
        EXPECT_TRUE(program.process().waitForFinished(10000));
        EXPECT_EQ(program.process().exitCode(), 2);
        EXPECT_TRUE(program.standardError().contains(c.message)) << program.standardError().constData();
    }
    // A good pair serves HTTPS, and the start-up message shows https://.
    ASSERT_TRUE(program.start({"--headless", "--tls-cert", cert, "--tls-key", key}));
    webPort = program.webPort;
    const QString captions = QString("https://127.0.0.1:%1/captions").arg(webPort);
    // curl checks the server against the certificate made above, so 200 also shows that this very
    // certificate is presented.
    EXPECT_EQ(curlOutput({"-o", "/dev/null", "-w", "%{http_code}", "--cacert", cert, captions}), "200");
    // TLS 1.2 and 1.3 only. A client offering one version alone, at the lowest
    // security level so that it really sends its hello for 1.1 or 1.0: 1.2 is
    // taken; to the older ones the server answers nothing and closes.
    const auto handshake = [&](const char* version) {
        QProcess client;
        // s_client spreads its report and its errors over both outputs; merged, one search covers
        // them.
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start("openssl", {"s_client", "-connect", QString("127.0.0.1:%1").arg(webPort), version, "-cipher",
                                    "DEFAULT:@SECLEVEL=0", "-CAfile", cert});
        // With its input at an end, s_client leaves after the handshake instead of waiting for
        // something to send.
        client.closeWriteChannel();
        client.waitForFinished(40000);
        return QString::fromUtf8(client.readAll());
    };
    const QString tls12 = handshake("-tls1_2");
    // The \w asks for a real cipher name: a failed handshake prints "(NONE)", whose bracket does
    // not match.
    EXPECT_TRUE(tls12.contains(QRegularExpression("New, TLSv1.2, Cipher is \\w"))) << "TLS 1.2 is taken:\n"
                                                                                   << qPrintable(tls12);
    for (const char* older : {"-tls1_1", "-tls1"}) {
        const QString refused = handshake(older);
        // Bytes written show that the client did send its hello, and none read that the server
        // gave no answer. Were nothing written, the client itself would have declined the old
        // version and the server would not have been tested.
        EXPECT_TRUE(refused.contains(QRegularExpression("SSL handshake has read 0 bytes and written [1-9]")))
            << older << " is offered and refused:\n"
            << qPrintable(refused);
        EXPECT_TRUE(refused.contains("Cipher is (NONE)")) << older << ":\n" << qPrintable(refused);
    }
    // The operators' /status says that the port speaks HTTPS.
    const std::string status = curlOutput({"--cacert", cert, QString("https://127.0.0.1:%1/status").arg(webPort)});
    EXPECT_NE(status.find("\"operatorPassword\":false,\"https\":true"), std::string::npos) << status;
    EXPECT_TRUE(program.standardError().contains("watch the captions at https://")) << program.standardError().constData();
}

// Sends one caption line and then looks for it, and for traces of the program's own messages, in
// the three transcripts, the live stream, the transcript file and what is published.
TEST_F(WebDoorsTest, TheProgramsOwnLinesNeverReachTheAudience)
{
    // A publisher's server that keeps what it is sent.
    httplib::Server sink;
    // The sink's handler runs on the server's threads while the test reads the same string, so
    // both sides take this lock.
    std::mutex publishedMutex;
    std::string published;
    sink.Post("/pub", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(publishedMutex);
        published += req.body + "\n";
        res.status = 200;
    });
    // Bound before the program starts, because the free port found here goes into its --publish
    // option.
    const int sinkPort = sink.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { sink.listen_after_bind(); });
    const QString transcript = dir.filePath("transcript.txt");
    start({"--transcript", transcript, "--publish", QString("http://127.0.0.1:%1/pub").arg(sinkPort), "--lines", "4"});
    const int station = connectFrom(Allowed, program.tcpPort);
    ASSERT_GE(station, 0);
    const std::string line = "Good evening, everyone\r";
    ::send(station, line.data(), line.size(), MSG_NOSIGNAL);
    // Gives an empty string while the file cannot be opened, so the wait below simply tries again.
    auto fileText = [&] {
        QFile file(transcript);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    // The file and the publisher get the line independently of each other, so both must have it
    // before anything is compared. The lock is let go between tries, which lets the handler add to
    // the text.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(publishedMutex);
            return fileText().find("Good evening") != std::string::npos
                && published.find("Good evening") != std::string::npos;
        },
        20000, 100));
    // What the audience could read, every way it is offered.
    int reader = connectFrom(Stranger, webPort);
    const std::string ask = "GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(reader, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string stream;
    char buffer[4096];
    pollfd p{reader, POLLIN, 0};
    // The stream does not end by itself, so reading stops at the expected line and not at a close.
    while (stream.find("Good evening") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(reader, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        stream.append(buffer, std::size_t(n));
    }
    ::close(reader);
    std::lock_guard lock(publishedMutex);
    const std::map<std::string, std::string> read = {
        {"/captions/transcript.txt", bodyOf(webPort, "/captions/transcript.txt")},
        {"/captions/transcript.vtt", bodyOf(webPort, "/captions/transcript.vtt")},
        {"/captions/transcript.srt", bodyOf(webPort, "/captions/transcript.srt")},
        {"/captions/stream", stream},
        {"--transcript", fileText()},
        {"--publish", published},
    };
    for (const auto& [where, text] : read) {
        // Comes before the search for the program's own lines: an empty text would pass all of
        // those.
        EXPECT_NE(text.find("Good evening"), std::string::npos) << where << ": " << text;
        for (const char* own : {"Vexmora Captioning", "TCP Port", "Web config", "point, ", "http://"})
            EXPECT_EQ(text.find(own), std::string::npos) << where << " holds \"" << own << "\": " << text;
    }
    ::close(station);
    sink.stop();
    serving.join();
}

// Holds 1000 caption streams and 64 operator connections open from one address at once, to show
// that the operator limit neither counts the readers nor disturbs them.
TEST_F(WebDoorsTest, AThousandReadersBehindOneAddressBesideTheOperatorLimit)
{
    // The readers and operators alone need 1065 descriptors, more than the common limit of 1024.
    // This comes before the start because a child process inherits its parent's limits.
    raiseOpenFileLimit(8192);
    start();
    const char* guests = "127.0.0.9";
    const int Readers = 1000;
    std::vector<int> readers;
    const std::string ask = "GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // All connect and ask before the first answer is read, so the program has them open together.
    for (int i = 0; i < Readers; ++i) {
        const int fd = connectFrom(guests, webPort);
        ASSERT_GE(fd, 0) << "reader " << i;
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        readers.push_back(fd);
    }
    // Adds to the text kept for the connection and looks there before waiting, so what arrived
    // along with an earlier answer is not lost. Returns false if the connection closes first; the
    // ten seconds are for each wait.
    auto answered = [](int fd, const std::string& wanted, std::string* seen) {
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (seen->find(wanted) == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            seen->append(buffer, std::size_t(n));
        }
        return seen->find(wanted) != std::string::npos;
    };
    // One text per reader, at the same index, used again below for the line sent to all.
    std::vector<std::string> seen(readers.size());
    int served = 0;
    for (std::size_t i = 0; i < readers.size(); ++i)
        served += answered(readers[i], "retry: 2000", &seen[i]) && seen[i].rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_EQ(served, Readers);

    // From the same address, 64 operator connections are served and held open; the
    // 65th is refused.
    std::vector<int> operators;
    // An operators' door, as the list of doors has it. Without "Connection: close" the connection
    // stays open after the answer, and so goes on counting towards the limit.
    const std::string page = "GET /res/forms.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 65; ++i) {
        const int fd = connectFrom(guests, webPort);
        ASSERT_GE(fd, 0);
        ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
        std::string answer;
        // The first line end is enough, as only the status line is compared.
        answered(fd, "\r\n", &answer);
        // i runs from 0, so 0 to 63 are the 64 served and i = 64 is the 65th, which gets 503 for
        // the limit and not the 403 of a missing role.
        if (i < 64)
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "operator connection " << i + 1 << ": " << answer;
        else
            EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << "the 65th: " << answer;
        operators.push_back(fd);
    }
    // Every reader is still served: a line reaches all of them.
    const int station = connectFrom(Allowed, program.tcpPort);
    const std::string line = "To every guest\r";
    ::send(station, line.data(), line.size(), MSG_NOSIGNAL);
    int reached = 0;
    // Reading one after the other is enough, since the line waits in each socket until its turn
    // comes.
    for (std::size_t i = 0; i < readers.size(); ++i)
        reached += answered(readers[i], "To every guest", &seen[i]);
    EXPECT_EQ(reached, Readers);
    expectOperatorServed("a thousand readers from one address");
    // Closed only now, so that all the checks above ran with every connection still held.
    for (int fd : readers)
        ::close(fd);
    for (int fd : operators)
        ::close(fd);
    ::close(station);
}
