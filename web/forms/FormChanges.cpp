/*
 * Finds what differs between the controls as they are and as the browser last got them, by
 * comparing each control's digest and generation with those stored at sending. walk goes down the
 * tree: an equal digest leads on to the children, a different one makes a part. keep leaves
 * placeholders inside a part and remembers those controls, so that walk can look below them
 * afterwards. The digests come from stateHash, which adds the common values and then those of the
 * control's own hashState.
 */
#include "web/forms/FormChanges.h"

#include <utility>

namespace web {

bool FormChanges::keep(const TIWControl& control, quint64 hash, QString& out)
{
    // Both must hold: the control was in the answer the browser shows, and its digest has not
    // changed since.
    if (control.m_sentGeneration != m_shown || control.m_sentHash != hash)
        return false;
    out += QLatin1String("<i data-keep=\"") + htmlEscape(control.Name) + QLatin1String("\"></i>");
    control.m_sentGeneration = m_form.m_generation;
    m_kept.push_back(&control);
    return true;
}

bool FormChanges::unchanged(const TIWControl& parent, quint32 shown)
{
    if (parent.m_sentGeneration != shown || parent.stateHash() != parent.m_sentHash)
        return false;
    // Hidden children can be skipped because the parent's digest records which children are
    // visible, so showing or hiding one has already been noticed there.
    for (const auto& child : parent.children())
        if (child->Visible && !unchanged(*child, shown))
            return false;
    return true;
}

// 'usable' is that of 'parent' itself, and each child's is derived from it. On false, 'parts' is
// incomplete and some controls already carry the new generation, so the parts must not be sent.
bool FormChanges::walk(const TIWControl& parent, bool usable, std::vector<std::pair<QString, QString>>& parts)
{
    for (const auto& child : parent.children()) {
        const TIWControl& control = *child;
        if (!control.Visible)
            continue;
        // Shown now but not before, although its parent's markup is the same.
        if (control.m_sentGeneration != m_shown)
            return false;
        const bool controlUsable = usable && control.Enabled;
        if (control.stateHash(controlUsable) == control.m_sentHash) {
            control.m_sentGeneration = m_form.m_generation;
            if (!walk(control, controlUsable, parts))
                return false;
            continue;
        }
        QString html;
        control.render(html);
        parts.emplace_back(control.Name, std::move(html));
        // The list is taken out of m_kept first, because the walks below can render further parts
        // and add to m_kept. The part is already stored, so it comes before the parts for controls
        // inside its placeholders.
        const std::vector<const TIWControl*> kept = std::exchange(m_kept, {});
        for (const TIWControl* unchanged : kept)
            if (!walk(*unchanged, unchanged->usable(), parts))
                return false;
    }
    return true;
}

void TIWControl::forgetSent()
{
    // No digest is 0 but by a chance of one in 2^64.
    m_sentHash = 0;
    // With their digests cleared too, the direct children fail the test in keep and are written
    // out again instead of becoming placeholders.
    for (const auto& child : m_children)
        child->m_sentHash = 0;
}

// The digests. Each names what the control's renderSelf shows.

quint64 TIWControl::stateHash() const
{
    return stateHash(usable());
}

quint64 TIWControl::stateHash(bool usable) const
{
    StateHash hash;
    // Two 32-bit fields to a step.
    auto pair = [](auto low, auto high) { return quint64(quint32(low)) | quint64(quint32(high)) << 32; };
    hash.add(Name);
    hash.add(pair(Left, Top));
    hash.add(pair(Width, Height));
    hash.add(pair(FontSize, FontColor));
    hash.add(Hint);
    hash.add(pair(usable, m_children.size()));
    // Which children are shown, 64 to a step.
    quint64 shown = 0;
    std::size_t i = 0;
    for (const auto& child : m_children) {
        // Child i sets bit i % 64. With 70 children, one full word is added after the 64th and the
        // other six bits after the loop.
        shown |= quint64(child->Visible) << (i % 64);
        if (++i % 64 == 0)
            hash.add(std::exchange(shown, 0));
    }
    if (i % 64)
        hash.add(shown);
    hashState(hash);
    return hash.value();
}

void TIWLabel::hashState(StateHash& hash) const
{
    hash.add(Caption);
    hash.add(quint64(Color));
}

void TIWImage::hashState(StateHash& hash) const
{
    hash.add(Source);
    hash.add(AltText);
}

void TIWComboBox::hashState(StateHash& hash) const
{
    hash.add(Items);
    hash.add(quint64(qint64(ItemIndex)));
    hash.add(quint64(bool(OnChange)));
}

void TIWRadioGroup::hashState(StateHash& hash) const
{
    hash.add(Items);
    hash.add(quint64(qint64(ItemIndex)));
    hash.add(quint64(bool(OnClick)));
}

void TIWCheckBox::hashState(StateHash& hash) const
{
    hash.add(Caption);
    hash.add(quint64(Checked));
    hash.add(quint64(bool(OnClick)));
}

void TIWButton::hashState(StateHash& hash) const
{
    hash.add(Caption);
    // Flat takes bit 32 and the handler's presence bit 33, above the colour: a flat 0xC0C0C0
    // button with a handler gives 0x300C0C0C0.
    hash.add(quint64(Color) | quint64(Flat) << 32 | quint64(bool(OnClick)) << 33);
}

void TIWTabPage::hashState(StateHash& hash) const
{
    hash.add(quint64(Color));
    hash.add(quint64(pageIndex()));
    hash.add(quint64(onShow()));
}

void TIWTabControl::hashState(StateHash& hash) const
{
    for (const engine::Colour colour :
        {Color, ActiveTabColor, ActiveTabFontColor, InactiveTabColor, InactiveTabFontColor})
        hash.add(quint64(colour));
    hash.add(quint64(ActiveTabBold));
    hash.add(quint64(TabHeight));
    hash.add(quint64(TabPadding));
    hash.add(quint64(m_activePage));
    // The titles count towards the tab control, not towards TIWTabPage's own digest, so a new
    // title makes the tab control render again. The cast needs every child to be a TIWTabPage.
    for (const auto& page : children())
        hash.add(static_cast<const TIWTabPage&>(*page).Title);
}

} // namespace web
