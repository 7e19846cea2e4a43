#include "BackgroundForm.h"
#include "DisplayForm.h"
#include "FrontWatch.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

QStringList notes;

void recordNote(QtMsgType, const QMessageLogContext&, const QString& message)
{
    notes << message;
}

} // namespace

// Headless there is no window order: raising on every tick must not make the
// platform complain once per tick.
TEST(BringToFront, HeadlessWindowRaisesSilently)
{
    shell::Ports ports{4124, 4125, 4988};
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    shell::TBackgroundForm background;
    shell::TDisplayForm form(ports, settings, queue, &background);
    ASSERT_TRUE(form.isVisible());
    QCoreApplication::processEvents();

    notes.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordNote);
    for (int i = 0; i < 10; ++i)
        form.bringToFront();
    form.AnimateTimerTimer();
    qInstallMessageHandler(previous);
    form.AnimateTimer().stop();
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u'\n').toStdString();
}

TEST(FrontWatch, WithoutAnX11WindowNothingIsWatched)
{
    QWidget window;
    shell::FrontWatch watch(window);
    EXPECT_FALSE(watch.watch());
    window.show();
    EXPECT_FALSE(watch.watch());
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.raises(), 0);
}
