#include "shell/Platform.h"

#include "engine/Report.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

namespace shell {

namespace {

const char* const AppTitle = "Vexmora Tessival";

// Marks a box as one the captions of every copy of the program let cover them
// (FrontWatch), and brings it to the front with the keyboard once it is shown.
void putInFront(QMessageBox& box)
{
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowRole(QString::fromLatin1(MessageWindowRole));
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
}

} // namespace

void choosePlatform(bool headless)
{
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Without an X display there is nothing to place windows on.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // X11 first (also under Wayland, through XWayland); offscreen if it cannot connect.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
}

bool isHeadless()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void showMessage(const QString& text)
{
    if (isHeadless()) {
        engine::report(QStringLiteral("tessival: ") + text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(AppTitle), text, QMessageBox::Ok);
    putInFront(box);
    box.exec();
}

void reportPortFailure(const QString& kind, int port, const QString& error)
{
    engine::report(QStringLiteral("tessival: %1 port %2 cannot be opened: %3").arg(kind, QString::number(port), error));
}

bool askYesNo(const QString& question)
{
    if (isHeadless()) {
        engine::report(QStringLiteral("tessival: %1 (yes)").arg(question));
        return true;
    }
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(AppTitle), question, QMessageBox::Yes | QMessageBox::No);
    putInFront(box);
    return box.exec() == QMessageBox::Yes;
}

void requestQuit(int exitCode)
{
    QMetaObject::invokeMethod(
        qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

} // namespace shell
