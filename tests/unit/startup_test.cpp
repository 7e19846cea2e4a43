#include "engine/DisplayMessages.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/WindowMessage.h"

#include <QCoreApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace shell;

namespace {

// Creates the caption window as the program does and handles the posted messages,
// but stops the timer before any tick so the queue is seen as start-up left it.
class StartupTest : public ::testing::Test {
protected:
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
};

} // namespace

TEST_F(StartupTest, QueuesTheSettingsLineThenTheStartupLines)
{
    // The form opens its network ports: any free ones, never the real ones.
    TBackgroundForm background;
    TDisplayForm form(Ports{0, 0, 4888}, settings, queue, &background);
    // Opened, the ports are the ones the system gave.
    const Ports ports = form.ports();
    EXPECT_EQ(ports.tcp, form.network().WSocketServer1.port());
    EXPECT_EQ(ports.udp, form.network().WSocketUDP.port());
    EXPECT_GT(ports.tcp, 0);
    EXPECT_GT(ports.udp, 0);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(background.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vexmora Tessival"));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(background.windowTitle(), QStringLiteral("Vexmora Captioning Output"));

    // After the first showing: one settings line, the timer still off.
    ASSERT_EQ(queue.count(), 1);
    // The size: the largest, from the estimate down, at which the window is no
    // wider than the screen.
    const int screenWidth = form.screen()->geometry().width();
    const int size = settings.CaptionFontSize();
    EXPECT_EQ(queue.at(0), QStringLiteral("Arial, %1point, 3 lines\r").arg(size));
    EXPECT_LE(form.width(), screenWidth);
    const int estimate = form.engine().GetFontHeight(screenWidth);
    EXPECT_LE(size, estimate);
    if (size < estimate) {
        form.engine().ScrollInImage.font().setSize(size + 1);
        EXPECT_GT(form.engine().GetMaxCaptionWidth(), screenWidth) << "a point more fits the screen too";
    }
    form.engine().ScrollInImage.font().setSize(size);
    EXPECT_EQ(settings.CaptionFontSize(), size);
    EXPECT_EQ(settings.CaptionLines(), 3);
    EXPECT_FALSE(form.AnimateTimer().enabled());

    // The window follows the caption surface and sits at the top-left.
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.size(), QSize(form.engine().CaptionImage.width(), form.engine().CaptionImage.height()));
    EXPECT_EQ(form.engine().ScrollInImage.height(), 0);

    // The start-up information was posted: the event loop queues the three lines and starts the timer.
    QCoreApplication::sendPostedEvents(&form, shell::WM_STARTUPINFO);
    form.AnimateTimer().stop();
    ASSERT_EQ(queue.count(), 4);
    EXPECT_EQ(queue.at(1), QStringLiteral("Vexmora Captioning\r"));
    EXPECT_EQ(queue.at(2), QStringLiteral("TCP Port %1 - UDP Port %2\r").arg(ports.tcp).arg(ports.udp));
    EXPECT_TRUE(queue.at(3).startsWith(QByteArrayLiteral("Web config. address http://")));
    EXPECT_TRUE(queue.at(3).endsWith(QByteArrayLiteral(":4888 \r")));
    EXPECT_EQ(form.AnimateTimer().interval(), 100);
}

TEST_F(StartupTest, StartupLinesText)
{
    TDisplayForm form(Ports{0, 0, 8888}, settings, queue);
    form.AnimateTimer().stop();
    const Ports ports = form.ports();
    const QStringList lines = form.startupLines(QStringLiteral("192.0.2.2"));
    EXPECT_EQ(lines,
        (QStringList{"Vexmora Captioning\r",
            QStringLiteral("TCP Port %1 - UDP Port %2\r").arg(ports.tcp).arg(ports.udp),
            "Web config. address http://192.0.2.2:8888 \r"}));
    EXPECT_EQ(form.startupLines(QString()).at(2), QStringLiteral("Web config. address http://:8888 \r"));
    // The web port as the web server opened it (asked for with 0).
    form.setWebPort(41888);
    EXPECT_EQ(form.startupLines(QStringLiteral("192.0.2.2")).at(2),
        QStringLiteral("Web config. address http://192.0.2.2:41888 \r"));
}
