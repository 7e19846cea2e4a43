#include "DisplayEngine.h"

#include "AnsiCodec.h"

#include <algorithm>

namespace engine {

int DisplayEngine::scrollStep() const
{
    // At least one row, so that pending rows always drain whatever size is stored.
    return std::max(1, m_settings.CaptionFontSize() / 32 + 1);
}

void DisplayEngine::ScrollCaptionUp()
{
    m_host.bringToFront();

    // Fixed before a string may be taken: a loading tick moves nothing.
    const int step = std::min(scrollStep(), ScrollInImage.height());

    if (ScrollInImage.height() == 0 && !m_queue.isEmpty()) {
        const QByteArray text = textToAnsi(m_queue.at(0));
        // The entry goes even when interpreting it fails, so that no tick meets it again.
        struct DropFirst {
            TCaptionQueue& queue;
            ~DropFirst() { queue.deleteFirst(); }
        } drop{m_queue};
        DisplayCOMString(text);
    }

    if (ScrollInImage.height() == 0)
        return;

    const int cw = CaptionImage.width();
    const int ch = CaptionImage.height();
    const int sw = ScrollInImage.width();
    const int sh = ScrollInImage.height();
    // With step 0 (the tick that took the string) the copies would change nothing.
    if (step > 0) {
        CaptionImage.setCopyMode(CopyMode::SourceCopy);
        CaptionImage.copyRect({0, 0, cw, ch - step}, CaptionImage, {0, step, cw, ch});
        CaptionImage.copyRect({0, ch - step, cw, ch}, ScrollInImage, {0, 0, cw, step});
        ScrollInImage.setCopyMode(CopyMode::SourceCopy);
        ScrollInImage.copyRect({0, 0, sw, sh - step}, ScrollInImage, {0, step, sw, sh});
        ScrollInImage.setHeight(sh - step);
    }

    m_host.bringToFront();
    if (step > 0)
        m_host.captionImageChanged();
}

} // namespace engine
