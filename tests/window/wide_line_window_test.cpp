// The program on a real X server: a line wider than the caption area goes on in
// further bands, in letterbox and full screen, with and without --live-line, every
// word of it on the screen; and a fit never takes a size at which the caption lines
// do not fit the window.
#include "tests/support/CaptionWindowTest.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace testing_support;

namespace {

// White text on black, its edges smoothed: anything clearly lighter than the ground.
bool isText(QRgb p)
{
    return qGray(p) > 80;
}

// The rows of the screen with text in them, as runs: one run per line of text drawn.
struct Rows {
    int top = 0;
    int bottom = 0; // exclusive
    int height() const { return bottom - top; }
};

std::vector<Rows> textRows(const QImage& image)
{
    std::vector<Rows> runs;
    bool inside = false;
    for (int y = 0; y < image.height(); ++y) {
        bool text = false;
        for (int x = 0; x < image.width() && !text; ++x)
            text = isText(image.pixel(x, y));
        if (text && !inside)
            runs.push_back({y, y + 1});
        else if (text)
            runs.back().bottom = y + 1;
        inside = text;
    }
    return runs;
}

// The words in one line of text: runs of columns with text, apart by more than the
// gaps between letters (a blank is about 0.4 of a capital's height, those gaps far less).
struct Words {
    int count = 0;
    int rightmost = -1; // the last column with text
};

Words wordsIn(const QImage& image, const Rows& rows)
{
    const int gap = std::max(2, rows.height() / 4);
    Words words;
    int blank = gap;
    for (int x = 0; x < image.width(); ++x) {
        bool text = false;
        for (int y = rows.top; y < rows.bottom && !text; ++y)
            text = isText(image.pixel(x, y));
        if (text) {
            if (blank >= gap)
                ++words.count;
            blank = 0;
            words.rightmost = x;
        } else {
            ++blank;
        }
    }
    return words;
}

class WideLineWindowTest : public StationWindowTest {
protected:
    void start(const QStringList& options)
    {
        startWithStation(options + QStringList{QStringLiteral("--transcript"), transcriptPath()});
    }

    QString transcriptPath() const { return dir.filePath(QStringLiteral("transcript.txt")); }

    // The transcript's last line holding this text: the line as the display drew it.
    QString drawnLine(const QString& holding)
    {
        QString found;
        waitUntil(
            [&] {
                QFile file(transcriptPath());
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
                    if (line.contains(holding))
                        found = line;
                return !found.isEmpty();
            },
            10000, 100);
        return found;
    }

    int reportedSize()
    {
        for (const QString& line : statusReport(station))
            if (line.startsWith(QLatin1String("DisplayFontSize=")))
                return line.mid(16).toInt();
        return -1;
    }

    QTemporaryDir dir;
};

struct WideRow {
    const char* name;
    QStringList options;
};

} // namespace

TEST_F(WideLineWindowTest, EveryWordOfAWideLineIsOnTheScreen)
{
    const WideRow rows[] = {
        {"letterbox", {"--mode", "letterbox", "--size", "20", "--lines", "12"}},
        {"letterbox, live line", {"--mode", "letterbox", "--size", "20", "--lines", "12", "--live-line"}},
        {"full screen", {"--mode", "full-screen-bottom", "--lines", "12"}},
        {"full screen, live line", {"--mode", "full-screen-bottom", "--lines", "12", "--live-line"}},
    };
    // 300 characters in words of two shapes, each word wider than its blank.
    QByteArray line;
    for (int i = 0; line.size() < 300; ++i)
        line += i % 2 ? "mmmm " : "WWWW ";
    line.chop(1);
    for (const WideRow& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.options);
        if (IsSkipped() || HasFatalFailure())
            return;
        const QRect screenArea = QGuiApplication::primaryScreen()->geometry();
        EXPECT_TRUE(screenArea.contains(area)) << "the window is not within the screen";

        send("\f" + line + "\r\n");
        const QImage shown = screen();
        ASSERT_FALSE(shown.isNull());
        const QString name = QString::fromLatin1(row.name).replace(QStringLiteral(", "), QStringLiteral("_"));
        shown.save(QStringLiteral("wide_line_%1.png").arg(name));

        const QString drawn = drawnLine(QStringLiteral("WWWW mmmm"));
        const int sent = int(drawn.split(u' ', Qt::SkipEmptyParts).size());
        ASSERT_EQ(sent, int(line.count(' ')) + 1) << qPrintable(drawn);

        const std::vector<Rows> lines = textRows(shown);
        EXPECT_GT(lines.size(), 1u) << "one band only";
        int onScreen = 0;
        for (const Rows& rowsOfText : lines) {
            const Words words = wordsIn(shown, rowsOfText);
            onScreen += words.count;
            EXPECT_LT(words.rightmost, shown.width() - 1) << "text reaches the right edge at row " << rowsOfText.top;
        }
        EXPECT_EQ(onScreen, sent) << "see wide_line_" << name.toStdString() << ".png";

        station.close();
        program.stop();
    }
}

struct FitRow {
    const char* name;
    QStringList options;
    QByteArray fitText;
};

TEST_F(WideLineWindowTest, AFitNeverClipsALine)
{
    const FitRow rows[] = {
        {"letterbox, a short text", {"--mode", "letterbox"}, "Hi"},
        {"letterbox, a long text", {"--mode", "letterbox"}, QByteArray(40, 'W') + QByteArray(" and more words", 15)},
        {"full screen, a short text", {"--mode", "full-screen-bottom"}, "Hi"},
        {"full screen, a long text", {"--mode", "full-screen-bottom"}, QByteArray(200, 'x')},
    };
    for (const FitRow& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.options);
        if (IsSkipped() || HasFatalFailure())
            return;
        send("\x0bTL" + row.fitText + "\r\n");
        ASSERT_TRUE(waitUntil([&] { return reportedSize() > 0; }, 5000, 100));
        const int size = reportedSize();
        std::printf("%s: fitted to %d points\n", row.name, size);

        send("\fHxg 1\r\nHxg 2\r\nHxg 3\r\n");
        const QImage shown = screen();
        ASSERT_FALSE(shown.isNull());
        const QString name = QString::fromLatin1(row.name).replace(QStringLiteral(", "), QStringLiteral("_"));
        shown.save(QStringLiteral("fit_%1.png").arg(name));
        EXPECT_EQ(reportedSize(), size) << "the status report names the size used";

        // Three whole lines: as high as one another (a cut one is lower), the top one
        // below the window's top edge. (A descender may reach the last row.)
        const std::vector<Rows> lines = textRows(shown);
        ASSERT_EQ(lines.size(), 3u) << "see fit_" << name.toStdString() << ".png";
        EXPECT_GT(lines[0].top, 0) << "the top line is cut";
        for (const Rows& rowsOfText : lines)
            EXPECT_NEAR(rowsOfText.height(), lines[0].height(), 1) << "a line is cut";

        station.close();
        program.stop();
    }
}
