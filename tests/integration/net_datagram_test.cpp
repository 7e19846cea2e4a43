// The UDP input on real loopback sockets: datagrams and their lines, repeats, the
// status report and its limits, forged sources, and a flood of fit commands beside
// TCP queries.
#include "network_input_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace testing_support;

TEST_F(NetworkInputTest, ADatagramBecomesOneEntry)
{
    auto station = udpStation();
    sendDatagram(*station, "over UDP\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("over UDP\r"));
    EXPECT_EQ(input.UdpState.LastUdpText, QByteArray("over UDP\r"));
}

TEST_F(NetworkInputTest, EachLineOfADatagramIsAnEntryOfItsOwn)
{
    auto station = udpStation();
    sendDatagram(*station, "line A\r\nline B\r\nline C\r\n");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 3; }));
    EXPECT_EQ(entries(), (QList<QByteArray>{"line A\r\n", "line B\r\n", "line C\r\n"}));
}

TEST_F(NetworkInputTest, EveryWaitingDatagramIsItsOwnStep)
{
    // All five wait together and are read in one data event, at one moment.
    auto station = udpStation();
    for (const char* text : {"a\r", "a\r", "b\r", "a\r", ""})
        sendDatagram(*station, text);
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 4; }));
    spin();
    EXPECT_EQ(entries(), (QList<QByteArray>{"a\r", "b\r", "a\r", ""}));
}

TEST_F(NetworkInputTest, RepeatsAreDroppedWithinFiftyMilliseconds)
{
    auto station = udpStation();
    sendDatagram(*station, "same\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    now += 30ms;
    sendDatagram(*station, "same\r");
    spin();
    EXPECT_EQ(queue.count(), 1);
    now += 30ms; // 60 ms after the accepted one
    sendDatagram(*station, "same\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 2; }));
}

TEST_F(NetworkInputTest, TheUdpStatusReportGoesBackToTheSender)
{
    auto asking = udpStation();
    auto other = udpStation();
    // The report is made before the query's empty entry is queued.
    const QByteArray expected = net::ReplyString(engine.statusFacts());
    sendDatagram(*asking, "\x0b?0");
    QUdpSocket* s = asking.get();
    ASSERT_TRUE(waitUntil([s] { return s->hasPendingDatagrams(); }));
    const QNetworkDatagram reply = asking->receiveDatagram();
    EXPECT_EQ(reply.data(), expected);
    EXPECT_EQ(reply.senderPort(), input.WSocketUDP.port());
    spin();
    EXPECT_FALSE(other->hasPendingDatagrams());
    // The query passes on as an empty text.
    EXPECT_EQ(entries(), QList<QByteArray>{QByteArray()});
}

TEST_F(NetworkInputTest, AReplyThatCannotBeDeliveredDoesNotDisturbInput)
{
    {
        auto gone = udpStation();
        sendDatagram(*gone, "\x0b?0");
        gone->close(); // the reply meets a closed port
    }
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    auto station = udpStation();
    for (int i = 0; i < 3; ++i) {
        now += 100ms;
        sendDatagram(*station, QByteArray("after ") + QByteArray::number(i) + "\r");
        ASSERT_TRUE(waitUntil([this, i] { return queue.count() == 2 + i; })) << i;
    }
    EXPECT_TRUE(input.WSocketUDP.isListening());
}

TEST_F(NetworkInputTest, AFitDatagramSizesTheFontAndIsAlsoQueued)
{
    host.width = 1000;
    host.room = 100000; // the lines fit the height at any size: the width decides
    auto station = udpStation();
    sendDatagram(*station, "\x0bTLfit\r");
    ASSERT_TRUE(waitUntil([this] { return queue.count() == 1; }));
    EXPECT_EQ(queue.at(0), QByteArray("\x0bTLfit\r"));
    EXPECT_GT(settings.CaptionFontSize(), 1);
}

TEST_F(NetworkInputTest, UdpStatusRepliesToOneAddressAreLimited)
{
    // 100 queries a second for a second from one station: its burst and a second's
    // budget at most (fewer when several are read at one moment).
    auto flooder = udpStation();
    auto station = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(station->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    int replies = 0;
    const auto readReplies = [&] {
        while (flooder->hasPendingDatagrams()) {
            flooder->receiveDatagram();
            ++replies;
        }
    };
    for (int i = 0; i < 100; ++i) {
        now += 10ms;
        sendDatagram(*flooder, "\x0b?0");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        readReplies();
    }
    ASSERT_TRUE(waitUntil([&] {
        readReplies();
        return replies + input.UdpReplies.refused() == 100;
    })) << replies
        << " replies, " << input.UdpReplies.refused() << " refused";
    EXPECT_GE(replies, net::ReplyLimiter::PerAddressBurst);
    EXPECT_LE(replies, net::ReplyLimiter::PerAddressBurst + net::ReplyLimiter::PerAddressRate);
    // Another station asking meanwhile is answered.
    sendDatagram(*station, "\x0b?0");
    QUdpSocket* s = station.get();
    EXPECT_TRUE(waitUntil([s] { return s->hasPendingDatagrams(); }));
}

TEST_F(NetworkInputTest, AFloodOfFitDatagramsLeavesRoomForStatusQueries)
{
    // About 1,500 distinct fit datagrams a second from another thread, while a
    // station asks for the status report every 100 ms. Every question is answered
    // long before the flood ends; bench/net_load measures how soon.
    host.width = 1000;
    settings.setCaptionFontName(QStringLiteral("Arial"));
    const quint16 udpPort = input.WSocketUDP.port();
    std::atomic<bool> stop{false};
    std::thread flood([udpPort, &stop] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udpPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; !stop && i < 1500 * 4; ++i) {
            std::this_thread::sleep_until(start + i * std::chrono::microseconds(667));
            const std::string text = "\x0bTLfit line number " + std::to_string(i) + " with some words to measure\r";
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
    });
    auto station = connectStation();
    qint64 longest = 0;
    for (int q = 0; q < 30; ++q) {
        spin(100);
        QElapsedTimer wait;
        wait.start();
        write(*station, "\x0b?0");
        QTcpSocket* s = station.get();
        const bool answered
            = waitUntil([s] { return s->bytesAvailable() > 0 && s->peek(512).count("\r\n") >= 7; }, 5000);
        longest = std::max(longest, wait.elapsed());
        ASSERT_TRUE(answered) << "query " << q;
        station->readAll();
    }
    stop = true;
    flood.join();
    RecordProperty("longest_status_wait_ms", int(longest));
    std::printf("longest status wait during the fit flood: %lld ms\n", static_cast<long long>(longest));
}

TEST_F(NetworkInputTest, ForgedSourcesGetRepliesAtTheTotalRateAndAreRememberedWithinTheBound)
{
    // An input on the real clock: the kernel's receive times.
    net::NetworkInput flooded{engine};
    QString error;
    ASSERT_TRUE(flooded.openUdpSocket(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(flooded.WSocketUDP.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // One socket sends 10,000 queries a second for two seconds, each from a loopback
    // address of its own (127.1.0.1 on, chosen per datagram with IP_PKTINFO); the
    // replies to all of them come back to it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    constexpr int Queries = 20'000;
    std::atomic<int> replies{0};
    std::atomic<bool> sent{false};
    const auto drain = [fd, &replies] {
        char reply[512];
        while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0)
            ++replies;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread flood([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < Queries; ++i) {
            if (i % 10 == 0)
                std::this_thread::sleep_until(start + i * std::chrono::microseconds(100));
            char query[] = "\x0b?0";
            iovec data{query, 3};
            in_pktinfo from{};
            from.ipi_spec_dst.s_addr = htonl(0x7F010001u + quint32(i));
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof from)] = {};
            msghdr message{};
            message.msg_name = &to;
            message.msg_namelen = sizeof to;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* part = CMSG_FIRSTHDR(&message);
            part->cmsg_level = IPPROTO_IP;
            part->cmsg_type = IP_PKTINFO;
            part->cmsg_len = CMSG_LEN(sizeof from);
            std::memcpy(CMSG_DATA(part), &from, sizeof from);
            ::sendmsg(fd, &message, 0);
            drain();
        }
        sent = true;
    });
    ASSERT_TRUE(waitUntil([&] { return sent.load(); }, 120'000));
    flood.join();
    // What the kernel kept of the flood is read; then the last replies come in.
    ASSERT_TRUE(waitUntil([&] { return !flooded.WSocketUDP.hasPendingDatagrams(); }, 60'000));
    spin(300);
    drain();
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    ::close(fd);

    const net::ReplyLimiter& limiter = flooded.UdpReplies;
    const std::int64_t answered = replies.load();
    // Every reply counted as allowed came back; none beyond the total budget for
    // the time the flood took, however long that was.
    EXPECT_GT(answered, 0);
    EXPECT_LE(answered, net::ReplyLimiter::TotalBurst + std::int64_t(net::ReplyLimiter::TotalRate * seconds) + 1);
    EXPECT_LE(limiter.mostAddresses(), net::ReplyLimiter::MaxAddresses);
    EXPECT_GT(limiter.refused(), answered) << "the flood was not limited";
    std::printf("forged flood: %d queries sent from as many addresses in %.2f s, %lld read, %lld replies "
                "(%.0f a second), %lld refused, at most %d addresses remembered\n",
        Queries, seconds, static_cast<long long>(answered + limiter.refused()), static_cast<long long>(answered),
        double(answered) / seconds, static_cast<long long>(limiter.refused()), limiter.mostAddresses());
    RecordProperty("replies", int(answered));
    RecordProperty("most_addresses", limiter.mostAddresses());
}
