#pragma once

#include "engine/Canvas.h"
#include "web/forms/Html.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace web {

class TIWAppForm;
class TIWApplication;
class StateHash;
class FormChanges;

enum class EventKind { Click, Change };

// A control of a page: placed absolutely, in pixels, inside its parent (the page
// or a tab page). Parents own their children; a page owns its whole tree.
class TIWControl {
public:
    TIWControl(const TIWControl&) = delete;
    TIWControl& operator=(const TIWControl&) = delete;
    virtual ~TIWControl();

    QString Name;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = true;
    bool Enabled = true;
    QString Hint;
    int Tag = 0;
    // A free text that marks a group of controls (the palettes use it).
    QString Mark;
    int FontSize = 10;
    engine::Colour FontColor = clNone;

    void setBounds(int left, int top, int width, int height);
    TIWControl* parent() const { return m_parent; }
    TIWAppForm* form() const { return m_form; }
    // Shown: this control and every one it lies in are visible. Usable: shown and
    // enabled all the way up. Only usable controls take values and events.
    bool shown() const;
    bool usable() const;

    // Creates a child control owned by this one; the name must be new in the page.
    template <class T> T* add(const QString& name)
    {
        auto child = std::make_unique<T>();
        T* raw = child.get();
        static_cast<TIWControl*>(raw)->attach(this, name);
        m_children.push_back(std::move(child));
        return raw;
    }
    const std::vector<std::unique_ptr<TIWControl>>& children() const { return m_children; }

    // Appends the control's HTML (nothing when it is not visible).
    void render(QString& out) const;

    // The value the browser reports for a value-carrying control.
    virtual bool takesValue() const { return false; }
    virtual bool acceptsValue(const QString&) const { return false; }
    virtual void setValue(const QString&) { }
    virtual bool handles(EventKind) const { return false; }
    virtual void fire(EventKind) { }

    // Controls alive in the whole process: a freed page frees all of its own.
    static long liveControls() { return s_live.load(); }

    // A digest of everything the control's own markup depends on: its fields,
    // whether it is usable, and which of its children are shown (not their
    // markup). Equal digests, equal markup.
    quint64 stateHash() const;
    // The browser changed the control itself (a choice, a tab shown, which also
    // shows and hides its pages): its markup and its children's are sent again,
    // whatever the server's state was.
    void forgetSent();

protected:
    // Made by its parent's add(), which names it and places it in the page.
    TIWControl();
    virtual void renderSelf(QString& out) const = 0;
    // Adds the fields of the control's own kind that its markup shows; kept in
    // step with renderSelf.
    virtual void hashState(StateHash&) const { }
    void renderChildren(QString& out) const;
    // id, class, title and the absolute box with the font.
    QString openAttributes(const char* cssClass, const QString& extraStyle = {}) const;

private:
    friend class TIWAppForm;
    friend class FormChanges;
    void attach(TIWControl* parent, const QString& name);
    // stateHash() for a control whose usable() is known.
    quint64 stateHash(bool usable) const;

    TIWControl* m_parent = nullptr;
    TIWAppForm* m_form = nullptr;
    std::vector<std::unique_ptr<TIWControl>> m_children;
    // What the browser was last sent: the digest, and the answer it went with.
    mutable quint64 m_sentHash = 0;
    mutable quint32 m_sentGeneration = 0;
    // A control without children as it was last drawn, and the digest it had: drawn
    // again only when it changed. The text is shared with every session's control
    // that looks the same (see render).
    mutable quint64 m_drawnHash = 0;
    mutable QString m_drawn;
    static std::atomic<long> s_live;
};

// A control that takes a click: OnClick, when set, handles it.
template <class Base> class TIWClickable : public Base {
public:
    std::function<void()> OnClick;

    bool handles(EventKind kind) const override { return kind == EventKind::Click && OnClick; }
    void fire(EventKind) override { OnClick(); }
};

// A control whose value the browser reports with every event it sends; only a
// value the control accepts is set.
class TIWValueControl : public TIWControl {
public:
    bool takesValue() const final { return true; }
};

// A control whose value is one of its Items, by index (-1: none).
class TIWItemChoice : public TIWValueControl {
public:
    QStringList Items;
    int ItemIndex = -1;

    // An item's index; "-1" (no selection) only while nothing is selected.
    bool acceptsValue(const QString& value) const override;
    void setValue(const QString& value) override;
};

// Text on a coloured ground.
class TIWLabel : public TIWControl {
public:
    QString Caption;
    engine::Colour Color = clNone; // background

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// A picture by its address.
class TIWImage : public TIWControl {
public:
    QString Source; // address of the picture
    QString AltText;

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// A drop-down list. With no selection it offers "-- No Selection --" first and
// shows it; once an item is chosen that entry is no longer offered.
class TIWComboBox : public TIWItemChoice {
public:
    std::function<void()> OnChange;

    // The selected item's text; empty with no selection.
    QString Text() const;

    bool handles(EventKind kind) const override { return kind == EventKind::Change && OnChange; }
    void fire(EventKind) override { OnChange(); }

    static QString noSelectionText() { return QStringLiteral("-- No Selection --"); }

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// Radio buttons stacked vertically, one of them selected.
class TIWRadioGroup : public TIWClickable<TIWItemChoice> {
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// A box with its caption; the browser reports it as "1" checked, "0" not.
class TIWCheckBox : public TIWClickable<TIWValueControl> {
public:
    QString Caption;
    bool Checked = false;

    bool acceptsValue(const QString& value) const override;
    void setValue(const QString& value) override;

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// A push button: a click and nothing else.
class TIWButton : public TIWClickable<TIWControl> {
public:
    QString Caption;
    engine::Colour Color = clBtnFace;
    bool Flat = false; // no border: the colour fills the whole button

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// One page of a tab control, the parent of what the page shows.
class TIWTabPage : public TIWControl {
public:
    QString Title;
    engine::Colour Color = clWhite;

    // Its place among the tab control's pages, and whether its tab is on show.
    int pageIndex() const;
    bool onShow() const;

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;
};

// Tabs over pages; switching tabs happens in the browser, and the tab on show
// travels to the server as the control's value with the next action.
class TIWTabControl : public TIWValueControl {
public:
    engine::Colour Color = clSilver;
    engine::Colour ActiveTabColor = clDkGray;
    engine::Colour ActiveTabFontColor = clWhite;
    bool ActiveTabBold = true;
    engine::Colour InactiveTabColor = clLtGray;
    engine::Colour InactiveTabFontColor = clBlack;
    int TabHeight = 20;
    int TabPadding = 0;

    TIWTabPage* addPage(const QString& name, const QString& title);
    int ActivePage() const { return m_activePage; }
    void setActivePage(int index);
    int pageCount() const { return int(children().size()); }

    // A visible page's index.
    bool acceptsValue(const QString& value) const override;
    void setValue(const QString& value) override;

private:
    void renderSelf(QString& out) const override;
    void hashState(StateHash& hash) const override;

    int m_activePage = 0;
};

// What the browser reports with a click or a change: the control and the event,
// and the values of all value-carrying controls it can use.
struct EventRequest {
    QString control;
    QString event;
    std::vector<std::pair<QString, QString>> values;
};

struct EventOutcome {
    bool refused = false;
    QString reason; // why a refused event was refused
    QString alert;  // the message of an exception the handler raised
};

// An event's answer: the whole inside of the page, or only the controls whose
// markup changed since the answer the browser last applied.
struct FormAnswer {
    quint32 generation = 0; // the browser sends it back with its next event
    bool full = true;
    QString html; // when full: the inside of the page
    // Otherwise, in document order: a control's id and its new markup, in which
    // a control the browser already shows unchanged stands as
    // <i data-keep="id"></i> (the browser moves its element there).
    std::vector<std::pair<QString, QString>> parts;
};

// The page: the root of a session's controls. The design size is the page's.
class TIWAppForm : public TIWControl {
public:
    TIWAppForm(TIWApplication& application, int width, int height);
    ~TIWAppForm() override;

    QString Title;
    engine::Colour Color = clWhite;

    TIWApplication& WebApplication() const { return m_application; }
    TIWControl* findControl(const QString& name) const { return m_names.value(name); }

    // The inside of the page: every visible control, absolutely placed. What the
    // browser shows from then on, as answer generation().
    QString renderBody() const;
    quint32 generation() const { return m_generation; }

    // What a browser that shows answer 'shown' needs: only the changed controls,
    // or the whole inside of the page when that is not known (another
    // generation), or when a control right on the page appears or disappears.
    FormAnswer renderChanges(quint32 shown) const;

    // Brings the controls up to date with the browser's values and runs the
    // handler. Nothing changes when the event is refused (an unknown, hidden or
    // disabled control, a control without a handler for it, or any value that is
    // not one of its control's). A handler's exception becomes the alert text.
    EventOutcome dispatchEvent(const EventRequest& request);

protected:
    void renderSelf(QString& out) const override;

private:
    friend class TIWControl;
    friend class FormChanges;
    void enrol(TIWControl* control);

    TIWApplication& m_application;
    QHash<QString, TIWControl*> m_names;
    mutable qsizetype m_renderedSize = 0; // the last rendering's size, to reserve the next
    mutable quint32 m_generation = 0;
    mutable FormChanges* m_changes = nullptr; // while only the changes are rendered
};

} // namespace web
