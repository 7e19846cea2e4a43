#pragma once

#include <QString>

#include <optional>

namespace shell {

// The installed family fontconfig draws a font name with, when the name resolves to
// one: an installed family itself, a family fontconfig's rules put in its place (a
// metric twin such as Liberation Sans for Arial), or the face a generic name
// (sans-serif, serif, monospace) stands for. None when only fontconfig's last resort
// would draw it: a name fontconfig knows nothing of.
std::optional<QString> fontconfigFamily(const QString& name);

} // namespace shell
