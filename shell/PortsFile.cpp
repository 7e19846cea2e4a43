#include "shell/PortsFile.h"

#include <QSaveFile>

namespace shell {

namespace {

QList<QPair<const char*, int>> openOnes(const OpenPorts& ports)
{
    QList<QPair<const char*, int>> open;
    for (const auto& [name, port] :
        {qMakePair("tcp", ports.tcp), qMakePair("udp", ports.udp), qMakePair("web", ports.web)})
        if (port > 0)
            open.append({name, port});
    return open;
}

} // namespace

QByteArray portsFileText(const OpenPorts& ports)
{
    QByteArray text;
    for (const auto& [name, port] : openOnes(ports))
        text += QByteArray(name) + '=' + QByteArray::number(port) + '\n';
    return text;
}

QString portsLine(const OpenPorts& ports)
{
    QString line = QStringLiteral("tessival: ports");
    for (const auto& [name, port] : openOnes(ports))
        line += QStringLiteral(" %1=%2").arg(QLatin1String(name)).arg(port);
    return line;
}

bool writePortsFile(const QString& path, const OpenPorts& ports, QString* error)
{
    // QSaveFile writes beside the target, syncs it to the disk and renames it over
    // the target on commit; a failure leaves no partial file behind.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(portsFileText(ports));
        if (file.commit())
            return true;
    }
    *error = file.errorString();
    return false;
}

} // namespace shell
