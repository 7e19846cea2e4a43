/*
 * Asks Qt about the machine's interfaces and host name, to tell whether a network is up and which
 * IPv4 address to show. machineAddress() gathers the candidates; chooseDisplayAddress() picks from
 * the two lists without any lookup of its own.
 */
#include "net/HostInfo.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace net {

bool isConnected()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsLoopBack) && (flags & QNetworkInterface::IsUp)
            && (flags & QNetworkInterface::IsRunning))
            return true;
    }
    return false;
}

QString chooseDisplayAddress(
    const QList<QHostAddress>& hostNameAddresses, const QList<QHostAddress>& interfaceAddresses)
{
    auto isV4 = [](const QHostAddress& a) { return a.protocol() == QAbstractSocket::IPv4Protocol; };
    for (const QHostAddress& a : hostNameAddresses)
        if (isV4(a) && !a.isLoopback())
            return a.toString();
    for (const QHostAddress& a : interfaceAddresses)
        if (isV4(a) && !a.isLoopback())
            return a.toString();
    // Reached only when neither list has an IPv4 address beyond loopback. IPv6 addresses are
    // passed over here too, so a machine with nothing else gets an empty string.
    for (const auto* list : {&hostNameAddresses, &interfaceAddresses})
        for (const QHostAddress& a : *list)
            if (isV4(a))
                return a.toString();
    return QString();
}

QString machineAddress()
{
    // fromName() blocks until the lookup ends, so a slow name server holds up the caller.
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    QList<QHostAddress> up;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            up.append(entry.ip());
    }
    // A failed lookup leaves the first list empty, and the interfaces alone decide.
    return chooseDisplayAddress(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{}, up);
}

} // namespace net
