#include "Options.h"

#include <gtest/gtest.h>

using shell::Options;
using shell::parseOptions;

TEST(Options, DefaultsAndValues)
{
    struct Case {
        QStringList args;
        int tcp, udp, web;
        bool headless;
    };
    const Case cases[] = {
        {{}, 1024, 1025, 8888, false},
        {{"--tcp-port", "2024", "--udp-port=2025", "--web-port", "9999"}, 2024, 2025, 9999, false},
        {{"--headless"}, 1024, 1025, 8888, true},
        {{"--web-port=1", "--tcp-port=65535"}, 65535, 1025, 1, false},
    };
    for (const Case& c : cases) {
        Options options;
        QString error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << qPrintable(error);
        EXPECT_EQ(options.ports.tcp, c.tcp);
        EXPECT_EQ(options.ports.udp, c.udp);
        EXPECT_EQ(options.ports.web, c.web);
        EXPECT_EQ(options.headless, c.headless);
    }
}

TEST(Options, WebHostNamesRepeat)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions({"--web-host", "captions.venue.example", "--web-host=display"}, &options, &error))
        << qPrintable(error);
    EXPECT_EQ(options.webHosts, QStringList({"captions.venue.example", "display"}));
}

TEST(Options, BadValuesAreRefusedWithAMessage)
{
    const QStringList bad[] = {
        {"--tcp-port"}, {"--tcp-port", "0"}, {"--udp-port", "65536"}, {"--web-port", "80a"},
        {"--web-port", "-1"}, {"--web-port=+80"}, {"--headless=1"}, {"--colour", "red"}, {"stray"},
        {"--web-host"}, {"--web-host", ""}, {"--web-host", "evil.example/x"}, {"--web-host=a b"},
    };
    for (const QStringList& args : bad) {
        Options options;
        QString error;
        EXPECT_FALSE(parseOptions(args, &options, &error)) << qPrintable(args.join(' '));
        EXPECT_FALSE(error.isEmpty());
    }
}
