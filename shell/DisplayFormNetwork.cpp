#include "DisplayForm.h"

namespace shell {

// Caption stations reach the display on every interface.
bool TDisplayForm::openTcpServer(QString* error)
{
    return m_network.openTcpServer(QHostAddress(QHostAddress::AnyIPv4), quint16(m_ports.tcp), error);
}

bool TDisplayForm::openUdpSocket(QString* error)
{
    return m_network.openUdpSocket(QHostAddress(QHostAddress::AnyIPv4), quint16(m_ports.udp), error);
}

} // namespace shell
