/*
 * Runs configuration-page forms in memory and turns what they ask of the display into lines of
 * text that a test can compare. The fixture first fills the settings and the context, then page()
 * builds a form on an application made from that context, and send() hands the form one event and
 * returns its outcome. Forms of one test share the settings and the recording display, so the log
 * holds their requests in order of arrival.
 */
#pragma once

// The configuration page without a browser, on a page of its own per test.

#include "engine/DisplaySettings.h"
#include "web/forms/webmain.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace web {

// Records each request, with the settings as they were when it came.
class RecordingPageDisplay : public engine::DisplayControl {
public:
    explicit RecordingPageDisplay(const engine::TDisplaySettings& settings)
        : m_settings(settings)
    {
    }
    void requestLayout(engine::DisplayMode mode) override
    {
        // Colours are padded to six lower-case hex digits, so 0x80 is logged as 000080.
        log.push_back(QStringLiteral("layout %1 | %2 %3pt %4 lines text %5 back %6")
                          .arg(engine::modeName(mode))
                          .arg(m_settings.CaptionFontName())
                          .arg(m_settings.CaptionFontSize())
                          .arg(m_settings.CaptionLines())
                          .arg(m_settings.CaptionTextColor(), 6, 16, QLatin1Char('0'))
                          .arg(m_settings.CaptionBackColor(), 6, 16, QLatin1Char('0')));
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        log.push_back(QStringLiteral("background %1 %2")
                          .arg(colour, 6, 16, QLatin1Char('0'))
                          .arg(shown ? QStringLiteral("shown") : QStringLiteral("hidden")));
    }
    void requestClearAfter(int seconds) override
    {
        // Kept as well as logged, so that clearAfterSetting() reads back the last request.
        clearAfter = seconds;
        log.push_back(QStringLiteral("clear after %1").arg(seconds));
    }
    int clearAfterSetting() const override { return clearAfter; }
    void requestLiveLine(bool on) override
    {
        liveLine = on;
        log.push_back(on ? QStringLiteral("live line on") : QStringLiteral("live line off"));
    }
    bool liveLineSetting() const override { return liveLine; }
    QStringList log;
    int clearAfter = 0;
    bool liveLine = false;

private:
    // A reference, not a copy: a layout line shows the values at the moment of the request.
    const engine::TDisplaySettings& m_settings;
};

class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionFontSize(26);
        settings.setCaptionLines(3);
        // A failure here leaves SetUp before the context is filled, and the test body is not run.
        ASSERT_TRUE(dir.isValid());
        context.display = &display;
        context.settings = &settings;
        context.installedFonts
            = {QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Serif")};
        // Only the path is set; the file does not exist until writeFontList() makes it.
        context.fontListPath = dir.filePath(QStringLiteral("FontList.txt"));
    }

    std::unique_ptr<TWebForm> page()
    {
        apps.push_back(std::make_unique<TIWApplication>(context, "id", "tag", "token"));
        return std::make_unique<TWebForm>(*apps.back());
    }

    void writeFontList(const QByteArray& bytes)
    {
        // Opening for writing replaces earlier contents, and the destructor closes the file on
        // return.
        QFile file(context.fontListPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    EventOutcome send(
        TWebForm& form, const char* control, const char* event, std::vector<std::pair<QString, QString>> values = {})
    {
        return form.dispatchEvent({QString::fromUtf8(control), QString::fromUtf8(event), std::move(values)});
    }

    QTemporaryDir dir;
    engine::TDisplaySettings settings;
    // Declared after the settings it refers to, so it is built after them and destroyed first.
    RecordingPageDisplay display{settings};
    WebContext context;
    // Owns the applications the forms were built on; growing the vector moves the pointers, not
    // the applications.
    std::vector<std::unique_ptr<TIWApplication>> apps;
};

} // namespace web
