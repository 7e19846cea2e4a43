/*
 * Checks the text made from a set of ports, then the writing of that text to disk. The first test
 * compares strings only; the other two each work in their own temporary folder, removed when the
 * test ends. A failed write must return false and fill in the reason through the pointer.
 */
#include "shell/PortsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using shell::OpenPorts;

TEST(PortsFile, OneLinePerOpenPortInAFixedOrder)
{
    struct Case {
        // Given in the order tcp, udp, web; a 0 drops that entry from both texts, so {2024, 0,
        // 9999} yields no udp part.
        OpenPorts ports;
        QByteArray file;
        QString line;
    };
    const Case cases[] = {
        {{41532, 41533, 41534}, "tcp=41532\nudp=41533\nweb=41534\n", "tessival: ports tcp=41532 udp=41533 web=41534"},
        {{2024, 0, 9999}, "tcp=2024\nweb=9999\n", "tessival: ports tcp=2024 web=9999"}, // UDP port taken
        {{2024, 2025, 0}, "tcp=2024\nudp=2025\n", "tessival: ports tcp=2024 udp=2025"}, // web port taken
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::portsFileText(c.ports), c.file);
        EXPECT_EQ(shell::portsLine(c.ports), c.line);
    }
}

TEST(PortsFile, ReplacesTheFileWholeAndLeavesNothingElse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ports"));
    {
        // Closed at the end of this scope, so the old text is on disk before the replacement
        // starts.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("tcp=1\nudp=2\nweb=3\nfrom an earlier run, longer than the new text\n");
    }
    QString why;
    EXPECT_TRUE(shell::writePortsFile(path, {41532, 41533, 41534}, &why)) << qPrintable(why);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("tcp=41532\nudp=41533\nweb=41534\n"));
    // The temporary file it was written as is gone (renamed over the old one).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ports")});
}

TEST(PortsFile, AFolderThatIsNotThereGivesTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString why;
    // The parent folder "gone" is never created here, so the write has nowhere to go.
    EXPECT_FALSE(shell::writePortsFile(dir.filePath(QStringLiteral("gone/ports")), {1, 2, 3}, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone/ports"))));
}
