// The real program, headless, against hostile web clients on loopback: heads
// that never end, bodies too large or compressed, slow drips from one address
// and from many. Throughout, an operator's browser gets its page and the
// program's memory stays bounded.
#include "web_attack_fixture.h"

#include <memory>
#include <vector>

using namespace testing_support;

TEST_F(WebAttackTest, EndlessOrHugeHeadsAreCutOffAndTheOperatorIsServed)
{
    start();
    const std::string block(64 * 1024, 'a');
    struct Attack {
        const char* name;
        int connections;
        std::string start;
        std::function<std::string()> more;
    };
    const std::vector<Attack> attacks = {
        {"endless header line", 1, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ", [&] { return block; }},
        {"10,000 short headers", 1, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
            [count = std::make_shared<int>(0)] {
                std::string lines;
                for (int i = 0; i < 1000 && *count < 10'000; ++i, ++*count)
                    lines += "X-H" + std::to_string(*count) + ": v\r\n";
                return lines.empty() ? std::string("\r\n") : lines;
            }},
        {"endless request line on 4 connections", 4, "GET /", [&] { return block; }},
    };
    for (const Attack& a : attacks) {
        std::vector<std::string> answers(std::size_t(a.connections));
        whileAttacking(a.name, [&] {
            std::vector<std::thread> each;
            for (int i = 0; i < a.connections; ++i)
                each.emplace_back([&, i] {
                    const int fd = connectFrom("127.0.0.3", webPort);
                    ASSERT_GE(fd, 0);
                    answers[std::size_t(i)] = flood(fd, a.start, a.more, 3s);
                    ::close(fd);
                });
            for (auto& t : each)
                t.join();
        });
        // Refused with 431 (or 414/400 for the line), or simply hung up on.
        for (const std::string& answer : answers)
            EXPECT_TRUE(answer.empty() || answer.find(" 431 ") != std::string::npos
                || answer.find(" 414 ") != std::string::npos || answer.find(" 400 ") != std::string::npos)
                << a.name << ": " << answer;
    }
}

TEST_F(WebAttackTest, OversizedAndCompressedBodiesAreRefusedWhileReading)
{
    start();
    struct Attack {
        const char* name;
        std::string head;
        std::size_t bodyBytes; // sent after the head, in chunks of 64 KiB
        bool chunked;
        const char* status;
    };
    const std::vector<Attack> attacks = {
        {"1 MB body", "Content-Length: 1048576\r\n", 1 << 20, false, " 413 "},
        {"100 MB chunked body", "Transfer-Encoding: chunked\r\n", 100u << 20, true, " 413 "},
        {"gzip body", "Content-Encoding: gzip\r\nContent-Length: 65536\r\n", 65536, false, " 415 "},
        {"Brotli body", "Content-Encoding: br\r\nContent-Length: 65536\r\n", 65536, false, " 415 "},
    };
    for (const Attack& a : attacks) {
        std::string answer;
        whileAttacking(a.name, [&] {
            const int fd = connectFrom("127.0.0.3", webPort);
            ASSERT_GE(fd, 0);
            const std::string chunk(64 * 1024, '1');
            auto sent = std::make_shared<std::size_t>(0);
            answer = flood(
                fd,
                "POST " + EventPath
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" + a.head
                    + "\r\n",
                [&, sent]() -> std::string {
                    if (*sent >= a.bodyBytes)
                        return a.chunked && *sent == a.bodyBytes ? (*sent += 1, std::string("0\r\n\r\n")) : "";
                    *sent += chunk.size();
                    if (!a.chunked)
                        return chunk;
                    return "10000\r\n" + chunk + "\r\n";
                },
                20s);
            ::close(fd);
        });
        EXPECT_NE(answer.find(a.status), std::string::npos) << a.name << ": " << answer;
    }
}

TEST_F(WebAttackTest, DripsFromOneAddressAndFromManyEndAtTheDeadline)
{
    start();
    // 200 from one address (more than it may hold) and 64 from 64 others.
    // Each connection's time is its own: opening them all takes a while on a
    // loaded machine, and the server's deadline runs from each one's opening.
    std::vector<int> one;
    std::vector<int> many;
    std::vector<Clock::time_point> opened;
    for (int i = 0; i < 200; ++i) {
        one.push_back(connectFrom("127.0.0.200", webPort));
        opened.push_back(Clock::now());
    }
    for (int i = 0; i < 64; ++i) {
        many.push_back(connectFrom(("127.0.0." + std::to_string(2 + i)).c_str(), webPort));
        opened.push_back(Clock::now());
    }
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
    std::vector<std::size_t> at(one.size() + many.size(), 0);
    std::vector<double> closedAfter(at.size(), -1);
    auto all = [&](const std::function<void(int fd, std::size_t i)>& f) {
        for (std::size_t i = 0; i < one.size(); ++i)
            f(one[i], i);
        for (std::size_t i = 0; i < many.size(); ++i)
            f(many[i], one.size() + i);
    };
    // One byte per connection every 500 ms for 15 s, the operator asking each second.
    for (int round = 0; round < 30; ++round) {
        all([&](int fd, std::size_t i) {
            if (fd < 0 || closedAfter[i] >= 0)
                return;
            if (closedByServer(fd)) {
                closedAfter[i] = std::chrono::duration<double>(Clock::now() - opened[i]).count();
                return;
            }
            const char byte = at[i] < head.size() ? head[at[i]] : 'a';
            if (::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++at[i];
        });
        if (round % 2 == 0)
            expectOperatorServed("the drip");
        std::this_thread::sleep_for(500ms);
    }
    expectMemoryBounded("the drip");
    // From the one address, all beyond its share were turned away at once (seen
    // closed at the first look, well before any deadline); every drip that was let
    // in ended at the head deadline (10 s), not before and not long after.
    int turnedAway = 0;
    int cutAtDeadline = 0;
    all([&](int fd, std::size_t i) {
        if (fd < 0 || (closedAfter[i] >= 0 && closedAfter[i] < 5)) {
            turnedAway += i < one.size();
            return;
        }
        cutAtDeadline += closedAfter[i] >= 9 && closedAfter[i] <= 14;
    });
    all([](int fd, std::size_t) {
        if (fd >= 0)
            ::close(fd);
    });
    std::string ends; // when each connection was seen closed, for the failure message
    for (const double t : closedAfter)
        ends += " " + std::to_string(int(t * 10) / 10.0).substr(0, 4);
    EXPECT_GE(turnedAway, 200 - 64);
    EXPECT_EQ(cutAtDeadline, 64 + (200 - turnedAway)) << "seen closed after (s):" << ends;
}
