#include "Options.h"

#include <QRegularExpression>

namespace shell {

QString usageText()
{
    return QStringLiteral(
        "Usage: tessival [options]\n"
        "Live caption display: captions arrive over TCP and UDP and glide up a\n"
        "borderless window; the web page configures the display.\n"
        "\n"
        "  --tcp-port N   TCP caption port (default 1024)\n"
        "  --udp-port N   UDP caption port (default 1025)\n"
        "  --web-port N   web configuration port (default 8888)\n"
        "  --web-host NAME  a further name the web configuration answers to (besides\n"
        "                 IP addresses, localhost and the host name); repeatable\n"
        "  --headless     run without a screen (also chosen when no display opens)\n"
        "  --help         show this text\n"
        "  --version      show the version\n");
}

bool parseOptions(const QStringList& args, Options* options, QString* error)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool hasValue = false;
        const qsizetype eq = arg.indexOf(u'=');
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        if (arg == QLatin1String("--web-host")) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a host name").arg(arg);
                    return false;
                }
                value = args[++i];
            }
            static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?$"));
            if (!name.match(value).hasMatch()) {
                *error = QStringLiteral("%1: '%2' is not a host name").arg(arg, value);
                return false;
            }
            options->webHosts << value;
            continue;
        }
        int* port = nullptr;
        if (arg == QLatin1String("--tcp-port"))
            port = &options->ports.tcp;
        else if (arg == QLatin1String("--udp-port"))
            port = &options->ports.udp;
        else if (arg == QLatin1String("--web-port"))
            port = &options->ports.web;

        if (port) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a port number").arg(arg);
                    return false;
                }
                value = args[++i];
            }
            bool ok = false;
            const int number = value.toInt(&ok, 10);
            if (!ok || number < 1 || number > 65535 || value.startsWith(u'+')) {
                *error = QStringLiteral("%1: '%2' is not a port number (1 to 65535)").arg(arg, value);
                return false;
            }
            *port = number;
        } else if (hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(arg);
            return false;
        } else if (arg == QLatin1String("--headless")) {
            options->headless = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options->help = true;
        } else if (arg == QLatin1String("--version")) {
            options->version = true;
        } else {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
    }
    return true;
}

} // namespace shell
