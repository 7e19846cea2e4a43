/*
 * Runs the root of a page's control tree: it registers control names, renders the page whole or as
 * changes only, and applies an event from the browser. Controls enter the name table through
 * enrol() as they are added, and dispatchEvent() looks them up there. Both ways of rendering share
 * m_generation and the page's own digest, which renderBody() stores and renderChanges() compares.
 * A usual round is renderBody(), dispatchEvent(), then renderChanges() with the generation the
 * browser holds, which falls back to renderBody() when that does not match.
 */
#include "web/forms/Controls.h"

#include "web/forms/FormChanges.h"

#include <QRegularExpression>
#include <QSet>

#include <exception>
#include <stdexcept>

namespace web {

namespace {

bool validName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// Page

TIWAppForm::TIWAppForm(TIWApplication& application, int width, int height)
    : m_application(application)
{
    Name = QStringLiteral("IWForm");
    // The page is its own form: attach() copies m_form from parent to child, so this value reaches
    // the whole tree.
    m_form = this;
    Width = width;
    Height = height;
}

TIWAppForm::~TIWAppForm() = default;

void TIWAppForm::enrol(TIWControl* control)
{
    // The page's own name is refused too, as it is not in m_names. The throw comes before the
    // insert, so a refused control leaves no entry behind.
    if (!validName(control->Name) || m_names.contains(control->Name) || control->Name == Name)
        throw std::logic_error("control name missing or taken: " + control->Name.toStdString());
    m_names.insert(control->Name, control);
}

void TIWAppForm::renderSelf(QString& out) const
{
    renderChildren(out);
}

QString TIWAppForm::renderBody() const
{
    // The same page again keeps its number: other pages of the session that
    // show it stay current.
    if (m_generation == 0 || !FormChanges::unchanged(*this, m_generation))
        if (++m_generation == 0)
            ++m_generation; // 0 stands for no rendering
    QString out;
    // The last size plus an eighth and 1 KB: after 8000 characters it reserves 8000 + 1000 + 1024
    // = 10024.
    out.reserve(m_renderedSize + m_renderedSize / 8 + 1024);
    renderChildren(out);
    m_renderedSize = out.size();
    m_sentHash = stateHash();
    m_sentGeneration = m_generation;
    return out;
}

FormAnswer TIWAppForm::renderChanges(quint32 shown) const
{
    FormAnswer answer;
    // A control right on the page that appears or disappears changes the page's
    // own digest: then it is rendered whole.
    if (shown != 0 && shown == m_generation && stateHash() == m_sentHash) {
        // Advanced before collecting, because render() stamps the controls it draws with the
        // current generation.
        if (++m_generation == 0)
            ++m_generation;
        FormChanges changes(*this, shown);
        m_changes = &changes;
        // Clears m_changes on leaving the block, by exception too; renderBody() below must find it
        // null, or controls could be left out of a whole page.
        struct Done {
            FormChanges*& changes;
            ~Done() { changes = nullptr; }
        } done{m_changes};
        const bool collected = changes.collect(answer.parts);
        if (collected) {
            m_sentGeneration = m_generation;
            answer.full = false;
            answer.generation = m_generation;
            return answer;
        }
        // A failed collect() may have left some parts; the answer is now a full one.
        answer.parts.clear();
    }
    answer.html = renderBody();
    answer.generation = m_generation;
    return answer;
}

EventOutcome TIWAppForm::dispatchEvent(const EventRequest& request)
{
    EventOutcome outcome;
    auto refuse = [&outcome](const QString& reason) {
        outcome.refused = true;
        outcome.reason = reason;
        return outcome;
    };
    EventKind kind;
    if (request.event == QLatin1String("click"))
        kind = EventKind::Click;
    else if (request.event == QLatin1String("change"))
        kind = EventKind::Change;
    else
        return refuse(QStringLiteral("unknown event"));
    TIWControl* target = findControl(request.control);
    if (!target)
        return refuse(QStringLiteral("unknown control"));
    if (!target->usable())
        return refuse(QStringLiteral("control hidden or disabled"));
    if (!target->handles(kind))
        return refuse(QStringLiteral("control has no handler for the event"));

    // Everything is checked before anything changes.
    std::vector<std::pair<TIWControl*, const QString*>> updates;
    // Holds pointers into request.values, which stays unchanged during the call.
    updates.reserve(request.values.size());
    QSet<TIWControl*> seen;
    for (const auto& [name, value] : request.values) {
        TIWControl* control = findControl(name);
        if (!control || !control->takesValue())
            return refuse(QStringLiteral("value for an unknown control"));
        if (!control->usable())
            return refuse(QStringLiteral("value for a hidden or disabled control"));
        if (!control->acceptsValue(value))
            return refuse(QStringLiteral("value outside the control's items"));
        if (seen.contains(control))
            return refuse(QStringLiteral("two values for one control"));
        seen.insert(control);
        updates.emplace_back(control, &value);
    }
    for (const auto& [control, value] : updates) {
        // Only a real change is forgotten: choosing item 2 where 2 was already selected leaves the
        // digest, and so the record of what was sent, alone.
        const quint64 before = control->stateHash();
        control->setValue(*value);
        if (control->stateHash() != before)
            control->forgetSent();
    }

    try {
        // The values set above stay set when the handler throws; the event counts as accepted,
        // with an alert.
        target->fire(kind);
    } catch (const std::exception& error) {
        outcome.alert = QString::fromUtf8(error.what());
    } catch (...) {
        outcome.alert = QStringLiteral("Unknown error");
    }
    return outcome;
}

} // namespace web
