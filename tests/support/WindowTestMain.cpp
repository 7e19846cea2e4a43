// Test entry for tests that show windows: on the X server of DISPLAY (xcb), or on
// the offscreen platform without one, where they skip themselves.
#include <QApplication>
#include <QNetworkProxy>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); // stations connect directly
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
