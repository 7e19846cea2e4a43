/*
 * Checks which address is chosen for display from the host name's addresses and those of the
 * interfaces, with one table row per rule.
 */
#include "net/HostInfo.h"

#include <gtest/gtest.h>

using net::chooseDisplayAddress;

TEST(HostInfo, AddressChoice)
{
    // Turns text into addresses so that a table row can be read as plain lists.
    auto list = [](std::initializer_list<const char*> addresses) {
        QList<QHostAddress> result;
        for (const char* a : addresses)
            result.append(QHostAddress(QString::fromLatin1(a)));
        return result;
    };
    struct Case {
        const char* name;
        QList<QHostAddress> hostName;
        QList<QHostAddress> interfaces;
        const char* expected;
    };
    const Case cases[] = {
        {"host name's own address first", list({"192.0.2.7", "10.0.0.1"}), list({"10.0.0.9"}), "192.0.2.7"},
        {"loopback-only host name falls back to an interface", list({"127.0.1.1"}),
            list({"127.0.0.1", "::1", "192.0.2.2"}), "192.0.2.2"},
        {"IPv6 is skipped", list({"fd00::2", "127.0.0.1"}), list({"fe80::1", "198.51.100.4"}), "198.51.100.4"},
        {"loopback when nothing else", list({"127.0.1.1"}), list({"127.0.0.1"}), "127.0.1.1"},
        {"failed look-up, no interfaces", {}, {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseDisplayAddress(c.hostName, c.interfaces), QString::fromLatin1(c.expected)) << c.name;
}
