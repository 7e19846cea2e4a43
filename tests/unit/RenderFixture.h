#pragma once

#include "engine/DisplayEngine.h"
#include "tests/support/EngineRig.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace render_testing {

// The caption window as it stands after its first showing: Arial at a given size,
// three lines, white text on a dark blue ground (not black, so that a black fill
// can be told from a background fill), both surfaces laid out and nothing pending.
class RenderTest : public ::testing::Test {
public:
    static constexpr engine::Colour Back = 0x400000; // dark blue
    static constexpr engine::Colour Text = 0xFFFFFF; // white
    static constexpr engine::Colour Mark = 0x00FF00; // green: pixels nobody should touch

protected:
    void SetUp() override { showWithSize(14); }

    void showWithSize(int size)
    {
        settings.reset();
        rig.surface(0, size, 3, Back, Text);
        host.fronts = 0;
        host.changes = 0;
    }

    // The height of one band as the interpreter draws it.
    int bandHeight()
    {
        engine::Bitmap probe(1, 1);
        probe.font().setName(settings.CaptionFontName());
        probe.font().setSize(settings.CaptionFontSize());
        return probe.textHeight(QStringLiteral("yH"));
    }

    // One band drawn the way the interpreter draws a line, on a bitmap of its own.
    engine::Bitmap expectedBand(const QString& text, QChar justification)
    {
        engine::Bitmap band(engine.ScrollInImage.width(), bandHeight());
        band.brush().setColour(settings.CaptionBackColor());
        band.fillRect(band.clipRect());
        band.font().setName(settings.CaptionFontName());
        band.font().setSize(settings.CaptionFontSize());
        band.font().setColour(settings.CaptionTextColor());
        engine.PutStringToCanvas(text, 0, 0, band, justification);
        return band;
    }

    // Whether rows [top, top + band height) of the surface equal the band.
    static ::testing::AssertionResult rowsEqual(const engine::Bitmap& surface, int top, const engine::Bitmap& band)
    {
        if (top + band.height() > surface.height())
            return ::testing::AssertionFailure() << "surface too short: " << surface.height();
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                if (surface.pixel(x, top + y) != band.pixel(x, y))
                    return ::testing::AssertionFailure() << "first difference at (" << x << ", " << top + y << ")";
        return ::testing::AssertionSuccess();
    }

    // Whether every pixel of rows [top, bottom) has the colour.
    static ::testing::AssertionResult rowsAre(const engine::Bitmap& surface, int top, int bottom, engine::Colour colour)
    {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < surface.width(); ++x)
                if (surface.pixel(x, y) != colour)
                    return ::testing::AssertionFailure()
                        << "pixel (" << x << ", " << y << ") is " << std::hex << surface.pixel(x, y);
        return ::testing::AssertionSuccess();
    }

    testing_support::EngineRig rig;
    testing_support::FakeHost& host = rig.host;
    testing_support::FakeTimer& timer = rig.timer;
    engine::TDisplaySettings& settings = rig.settings;
    engine::TCaptionQueue& queue = rig.queue;
    engine::DisplayEngine& engine = rig.engine;
};

// Bytes written the way the table rows name them.
inline QByteArray bytes(std::initializer_list<QByteArray> parts)
{
    QByteArray all;
    for (const QByteArray& part : parts)
        all += part;
    return all;
}

inline const QByteArray BEL("\x07", 1);
inline const QByteArray BS("\x08", 1);
inline const QByteArray TAB("\x09", 1);
inline const QByteArray VT("\x0B", 1);
inline const QByteArray FF("\x0C", 1);
inline const QByteArray CR("\x0D", 1);
inline const QByteArray LF("\x0A", 1);
inline const QByteArray DEL("\x7F", 1);

} // namespace render_testing
