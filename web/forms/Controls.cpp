/*
 * Implements the controls of a page: their place in the tree, their HTML, and the checks on values
 * sent by the browser. render() is the common entry; it skips invisible controls, lets a
 * changes-only answer keep what the browser already has, and calls the renderSelf() of the
 * control's kind when new markup is needed. Controls without children reuse text through a cache
 * shared by the whole process, keyed by digest and kind. Values arrive as strings: acceptsValue()
 * must approve one before setValue() stores it.
 */
#include "web/forms/Controls.h"

#include "web/forms/FormChanges.h"

#include <QHash>

#include <mutex>
#include <typeinfo>

namespace web {

std::atomic<long> TIWControl::s_live{0};

namespace {

// A value from the browser as a small decimal index; -2 when it is not one.
int indexValue(const QString& value)
{
    if (value == QLatin1String("-1"))
        return -1;
    // Six digits at most, so the sum below stays within 999999 and cannot overflow an int.
    if (value.isEmpty() || value.size() > 6)
        return -2;
    int index = 0;
    for (const QChar ch : value) {
        if (ch < u'0' || ch > u'9')
            return -2;
        index = index * 10 + (ch.unicode() - u'0');
    }
    // "7" is accepted and "07" is not; "0" alone passes because of the size test.
    if (value.size() > 1 && value[0] == u'0')
        return -2; // one spelling per value
    return index;
}

QString px(int value)
{
    return QString::number(value) + QLatin1String("px");
}

} // namespace

TIWControl::TIWControl()
{
    ++s_live;
}

void TIWControl::attach(TIWControl* parent, const QString& name)
{
    // Name and m_form must be set before enrol(), which checks and stores the name. Under a parent
    // that has no page, the control is not enrolled at all.
    Name = name;
    m_parent = parent;
    m_form = parent->m_form;
    if (m_form)
        m_form->enrol(this);
}

TIWControl::~TIWControl()
{
    m_children.clear();
    --s_live;
}

void TIWControl::setBounds(int left, int top, int width, int height)
{
    Left = left;
    Top = top;
    Width = width;
    Height = height;
}

bool TIWControl::shown() const
{
    for (const TIWControl* c = this; c; c = c->m_parent)
        if (!c->Visible)
            return false;
    return true;
}

// The state of the ancestors counts: a button on a disabled tab page is not usable though its own
// Enabled is true.
bool TIWControl::usable() const
{
    for (const TIWControl* c = this; c; c = c->m_parent)
        if (!c->Visible || !c->Enabled)
            return false;
    return true;
}

namespace {

// Controls without children drawn once for every session: most of a page (the
// palettes' cells, the labels) looks the same in all of them. By kind of control
// and digest, which names all a control shows, its name included. Bounded: when
// full it starts again (the controls keep what they were given).
class DrawnControls {
public:
    std::optional<QString> find(quint64 key)
    {
        // The text is returned as a copy, so the caller can use it after the lock is released,
        // even if another thread then clears the table.
        std::lock_guard lock(m_mutex);
        const auto it = m_drawn.constFind(key);
        return it == m_drawn.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    void keep(quint64 key, const QString& html)
    {
        std::lock_guard lock(m_mutex);
        // Dropping everything needs no record of use; a control that misses afterwards is drawn
        // and kept again.
        if (m_drawn.size() >= MaxKept)
            m_drawn.clear();
        m_drawn.insert(key, html);
    }

private:
    static constexpr qsizetype MaxKept = 8192;
    std::mutex m_mutex;
    QHash<quint64, QString> m_drawn;
};

DrawnControls& drawnControls()
{
    // Built on first use; the language makes this initialisation safe when several threads arrive
    // together.
    static DrawnControls drawn;
    return drawn;
}

} // namespace

void TIWControl::render(QString& out) const
{
    if (!Visible)
        return;
    const quint64 hash = stateHash();
    // m_changes is set only while renderChanges() collects. When keep() returns true, this control
    // is finished here and its sent digest and generation are not touched below.
    if (m_form && m_form->m_changes && m_form->m_changes->keep(*this, hash, out))
        return;
    // Drawn anew each time: the digest leaves out the children's markup, so stored text could show
    // old children. The children must also pass through render() themselves to be stamped.
    if (!m_children.empty()) {
        renderSelf(out);
    } else {
        // The test for empty text covers a control that was never drawn, whose m_drawnHash of 0
        // says nothing.
        if (m_drawnHash != hash || m_drawn.isEmpty()) {
            // The kind is mixed in so that, say, a label and a button with equal digests do not
            // share an entry.
            const quint64 key = hash ^ quint64(typeid(*this).hash_code());
            if (std::optional<QString> drawn = drawnControls().find(key)) {
                m_drawn = *drawn;
            } else {
                m_drawn.clear();
                renderSelf(m_drawn);
                // Two threads that miss at once both draw the control; the later one replaces the
                // entry with equal markup.
                drawnControls().keep(key, m_drawn);
            }
            m_drawnHash = hash;
        }
        out += m_drawn;
    }
    // Records what this answer carries, for later changes-only answers to compare with.
    m_sentHash = hash;
    if (m_form)
        m_sentGeneration = m_form->m_generation;
}

void TIWControl::renderChildren(QString& out) const
{
    for (const auto& child : m_children)
        child->render(out);
}

QString TIWControl::openAttributes(const char* cssClass, const QString& extraStyle) const
{
    // Both texts go into one arg() call, which replaces in a single pass; a "%2" inside the first
    // would otherwise be taken for a marker.
    QString a = QStringLiteral(" id=\"%1\" class=\"%2\"").arg(htmlEscape(Name), QLatin1String(cssClass));
    if (!Hint.isEmpty())
        a += QStringLiteral(" title=\"%1\"").arg(htmlEscape(Hint));
    a += QStringLiteral(" style=\"left:%1;top:%2;width:%3;height:%4;font-size:%5pt")
             .arg(px(Left), px(Top), px(Width), px(Height))
             .arg(FontSize);
    if (FontColor != clNone)
        a += QLatin1String(";color:") + cssColour(FontColor);
    // extraStyle is added as it is, without escaping, and brings no semicolon of its own at the
    // start.
    if (!extraStyle.isEmpty())
        a += u';' + extraStyle;
    a += u'"';
    return a;
}

// Label

void TIWLabel::renderSelf(QString& out) const
{
    QString extra;
    if (Color != clNone)
        extra = QLatin1String("background-color:") + cssColour(Color);
    out += QLatin1String("<div") + openAttributes("iwl", extra) + u'>' + htmlEscape(Caption) + QLatin1String("</div>");
}

// Picture

void TIWImage::renderSelf(QString& out) const
{
    out += QLatin1String("<img") + openAttributes("iwi")
        + QStringLiteral(" src=\"%1\" alt=\"%2\">").arg(htmlEscape(Source), htmlEscape(AltText));
}

// A choice among items (combo box, radio group)

bool TIWItemChoice::acceptsValue(const QString& value) const
{
    // With three items "2" is accepted, while "3", "02" and "x" are refused; the last two come
    // back as -2.
    const int index = indexValue(value);
    if (index == -1)
        return ItemIndex == -1; // a combo box offers "-- No Selection --" only while nothing is selected
    return index >= 0 && index < Items.size();
}

void TIWItemChoice::setValue(const QString& value)
{
    // Stores the index unchecked, so acceptsValue() must have approved the value: a malformed one
    // would set ItemIndex to -2.
    ItemIndex = indexValue(value);
}

// Combo box

QString TIWComboBox::Text() const
{
    // Items and ItemIndex are public and can be changed separately, so the index is checked before
    // use.
    return ItemIndex >= 0 && ItemIndex < Items.size() ? Items[ItemIndex] : QString();
}

void TIWComboBox::renderSelf(QString& out) const
{
    out += QLatin1String("<select") + openAttributes("iwc") + QLatin1String(" data-v=\"1\"");
    // Written under the same condition as handles(), so the markup names an event only when a
    // handler is set for it.
    if (OnChange)
        out += QLatin1String(" data-ev=\"change\"");
    if (!usable())
        out += QLatin1String(" disabled");
    out += u'>';
    if (ItemIndex < 0 || ItemIndex >= Items.size())
        out += QLatin1String("<option value=\"-1\" selected>") + htmlEscape(noSelectionText())
            + QLatin1String("</option>");
    for (qsizetype i = 0; i < Items.size(); ++i) {
        out += QStringLiteral("<option value=\"%1\"%2>").arg(i).arg(i == ItemIndex ? " selected" : "");
        out += htmlEscape(Items[i]) + QLatin1String("</option>");
    }
    out += QLatin1String("</select>");
}

// Radio group

void TIWRadioGroup::renderSelf(QString& out) const
{
    out += QLatin1String("<div") + openAttributes("iwr") + QLatin1String(" data-v=\"1\"");
    if (OnClick)
        out += QLatin1String(" data-ev=\"click\"");
    out += u'>';
    // Whole pixels: a height of 100 with three items gives rows of 33 and leaves one pixel over.
    // The test for no items avoids a division by zero.
    const int rowHeight = Items.isEmpty() ? Height : Height / int(Items.size());
    for (qsizetype i = 0; i < Items.size(); ++i) {
        // The inputs share the control's name, which makes the browser treat them as one group
        // with a single choice.
        out += QStringLiteral(
            "<label style=\"height:%1;line-height:%1\"><input type=\"radio\" name=\"%2\" value=\"%3\"")
                   .arg(px(rowHeight), htmlEscape(Name))
                   .arg(i);
        if (i == ItemIndex)
            out += QLatin1String(" checked");
        if (!usable())
            out += QLatin1String(" disabled");
        out += u'>' + htmlEscape(Items[i]) + QLatin1String("</label>");
    }
    out += QLatin1String("</div>");
}

// Check box

bool TIWCheckBox::acceptsValue(const QString& value) const
{
    return value == QLatin1String("0") || value == QLatin1String("1");
}

void TIWCheckBox::setValue(const QString& value)
{
    // Anything but "1" unchecks the box; acceptsValue() lets only "0" and "1" through.
    Checked = value == QLatin1String("1");
}

void TIWCheckBox::renderSelf(QString& out) const
{
    out += QLatin1String("<label") + openAttributes("iwk") + QLatin1String(" data-v=\"1\"");
    if (OnClick)
        out += QLatin1String(" data-ev=\"click\"");
    out += QLatin1String("><input type=\"checkbox\"");
    if (Checked)
        out += QLatin1String(" checked");
    if (!usable())
        out += QLatin1String(" disabled");
    out += u'>' + htmlEscape(Caption) + QLatin1String("</label>");
}

// Button

void TIWButton::renderSelf(QString& out) const
{
    out += QLatin1String("<button type=\"button\"")
        + openAttributes(Flat ? "iwb iwflat" : "iwb", QLatin1String("background-color:") + cssColour(Color));
    if (OnClick)
        out += QLatin1String(" data-ev=\"click\"");
    if (!usable())
        out += QLatin1String(" disabled");
    out += u'>' + htmlEscape(Caption) + QLatin1String("</button>");
}

// Tab control and its pages

TIWTabPage* TIWTabControl::addPage(const QString& name, const QString& title)
{
    auto* page = add<TIWTabPage>(name);
    page->Title = title;
    // Computed once, from the sizes at this moment: a control 300 high with tabs of 20 gets a page
    // at top 20, 280 high. Set the tab control's bounds and TabHeight before adding pages.
    page->setBounds(0, TabHeight, Width, Height - TabHeight);
    return page;
}

void TIWTabControl::setActivePage(int index)
{
    // An index out of range is ignored and the current page stays, which also covers the -2 of a
    // malformed value.
    if (index >= 0 && index < pageCount())
        m_activePage = index;
}

bool TIWTabControl::acceptsValue(const QString& value) const
{
    const int index = indexValue(value);
    // A page whose Visible is false has no tab in the markup, so its index is refused as well.
    return index >= 0 && index < pageCount() && children()[std::size_t(index)]->Visible;
}

void TIWTabControl::setValue(const QString& value)
{
    setActivePage(indexValue(value));
}

void TIWTabControl::renderSelf(QString& out) const
{
    const QString id = htmlEscape(Name);
    auto tabStyle = [](engine::Colour back, engine::Colour fore, bool bold) {
        return QStringLiteral("background-color:%1;color:%2;font-weight:%3")
            .arg(cssColour(back), cssColour(fore), QLatin1String(bold ? "bold" : "normal"));
    };
    // The tab colours go inside the control, so that its markup is one element.
    out += QLatin1String("<div") + openAttributes("iwt", QLatin1String("background-color:") + cssColour(Color))
        + QStringLiteral(" data-v=\"1\" data-active=\"%1\">").arg(m_activePage);
    // Starting at the id and using child selectors keeps these colours off other tab controls,
    // even nested ones. The iwtabon rule must come second: the tab on show has both classes, and
    // among equally specific rules the later wins.
    out += QStringLiteral("<style>#%1>.iwtabs>.iwtab{%2;padding:0 %3}#%1>.iwtabs>.iwtabon{%4}</style>")
               .arg(id, tabStyle(InactiveTabColor, InactiveTabFontColor, false), px(TabPadding),
                   tabStyle(ActiveTabColor, ActiveTabFontColor, ActiveTabBold));
    out += QStringLiteral("<div class=\"iwtabs\" style=\"height:%1;line-height:%1\">").arg(px(TabHeight));
    for (int i = 0; i < pageCount(); ++i) {
        // The cast is not checked: the children of a tab control must be tab pages, as addPage()
        // makes them.
        const auto* page = static_cast<const TIWTabPage*>(children()[std::size_t(i)].get());
        if (!page->Visible)
            continue;
        // The index counts hidden pages too: with page 1 of three invisible, the tabs carry 0 and
        // 2, which is how acceptsValue() and pageIndex() count.
        out += QStringLiteral("<span class=\"iwtab%1\" data-page=\"%2\">%3</span>")
                   .arg(QLatin1String(i == m_activePage ? " iwtabon" : ""))
                   .arg(i)
                   .arg(htmlEscape(page->Title));
    }
    out += QLatin1String("</div>");
    for (int i = 0; i < pageCount(); ++i) {
        const TIWControl* page = children()[std::size_t(i)].get();
        if (!page->Visible)
            continue;
        // Goes through render() rather than renderSelf(), so that the page is stamped or kept like
        // other controls.
        page->render(out);
    }
    out += QLatin1String("</div>");
}

int TIWTabPage::pageIndex() const
{
    // Needs a parent. The place is searched for on each call, not stored, and 0 is the answer when
    // the page is not among the children.
    const auto& siblings = parent()->children();
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return 0;
}

bool TIWTabPage::onShow() const
{
    const auto* tabs = dynamic_cast<const TIWTabControl*>(parent());
    // A page placed in something other than a tab control has no tabs to hide it, so it counts as
    // on show.
    return !tabs || tabs->ActivePage() == pageIndex();
}

void TIWTabPage::renderSelf(QString& out) const
{
    // The pages not on show are in the page too, only hidden.
    out += QLatin1String("<div") + openAttributes("iwp", QLatin1String("background-color:") + cssColour(Color))
        + QStringLiteral(" data-page=\"%1\"%2>").arg(pageIndex()).arg(QLatin1String(onShow() ? "" : " hidden"));
    renderChildren(out);
    out += QLatin1String("</div>");
}

} // namespace web
