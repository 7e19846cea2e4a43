#include "shell/FontNames.h"

#include <QSet>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace shell {

namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The pattern after fontconfig's rules and defaults: its family list names the
// families it asks for, best first.
Pattern substituted(const QString* family)
{
    Pattern pattern(FcPatternCreate());
    if (family)
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family->toUtf8().constData()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

QStringList familiesOf(FcPattern* pattern)
{
    QStringList families;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        families << QString::fromUtf8(reinterpret_cast<const char*>(family)).toCaseFolded();
    return families;
}

// Where the families any name is given (the defaults fontconfig appends for a name it
// has no rule for) begin in a name's list: they come as one run, the run a name
// unknown to every rule gets after itself.
qsizetype defaultsStart(const QStringList& families, const QStringList& unknownNames)
{
    const QStringList run = unknownNames.mid(1, 3);
    if (run.isEmpty())
        return families.size();
    for (qsizetype i = 1; i + run.size() <= families.size(); ++i)
        if (families.mid(i, run.size()) == run)
            return i;
    return families.size();
}

} // namespace

std::optional<QString> fontconfigFamily(const QString& name)
{
    if (name.trimmed().isEmpty() || !FcInit())
        return std::nullopt;
    const Pattern asked = substituted(&name);
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, asked.get(), &result));
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return std::nullopt;
    const QString drawn = QString::fromUtf8(reinterpret_cast<const char*>(family));
    const QString folded = name.trimmed().toCaseFolded();
    if (drawn.toCaseFolded() == folded)
        return drawn;
    // The generic names are there to be resolved.
    static const QSet<QString> generic{QStringLiteral("sans-serif"), QStringLiteral("sans"), QStringLiteral("serif"),
        QStringLiteral("monospace"), QStringLiteral("mono"), QStringLiteral("system-ui")};
    if (generic.contains(folded))
        return drawn;
    // A family the name's own rules put in its place (before the defaults any name
    // gets), not fontconfig's last resort.
    const QStringList byName = familiesOf(asked.get());
    static const QString unknown = QStringLiteral("tessival-no-such-family");
    const QStringList byNoName = familiesOf(substituted(&unknown).get());
    const qsizetype at = byName.indexOf(drawn.toCaseFolded());
    if (at > 0 && at < defaultsStart(byName, byNoName))
        return drawn;
    return std::nullopt;
}

} // namespace shell
