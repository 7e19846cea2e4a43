#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace shell {

class TDisplayForm;

// The way in for the audience, on the big screen while it has nothing to show: the
// caption area shows the address of the captions page (/captions) and its QR code, in
// the display's own colours. It shows once the start-up lines have been at rest for
// AfterStartup, and after that whenever no caption has come into view for
// AfterCaptions; the first caption to come in takes the area back at once.
class AudienceLink : public QObject {
public:
    static constexpr std::chrono::milliseconds AfterStartup{5000};
    static constexpr std::chrono::milliseconds AfterCaptions{30000};

    AudienceLink(TDisplayForm& form, QString address);

    // The picture the caption area shows instead of the captions; null while the
    // captions are shown.
    const QImage* shown() const { return m_showing ? &m_picture : nullptr; }
    // Rows came into view: the captions take the area back. True when the link was
    // showing (the whole area must be painted again).
    bool captionsMoved();
    // The caption area changed size or look: a showing link is drawn again for it.
    void areaChanged();

    // The picture for an area of this size, text and background colour and font
    // family: the code's dark modules in the darker colour on a field of the lighter.
    static QImage picture(const QString& address, QSize size, QRgb text, QRgb back, const QString& family);

private:
    void check();
    void show();

    TDisplayForm& m_form;
    const QString m_address;
    QTimer m_timer;
    QElapsedTimer m_sinceMoved;
    bool m_showing = false;
    bool m_shownOnce = false;
    QImage m_picture;
};

} // namespace shell
