#include "shell/DisplayForm.h"

namespace shell {

// Caption stations reach the display on the chosen address (every interface unless told).
bool TDisplayForm::openTcpServer(QString* error)
{
    return m_network.openTcpServer(m_ports.address, quint16(m_ports.tcp), error);
}

bool TDisplayForm::openUdpSocket(QString* error)
{
    return m_network.openUdpSocket(m_ports.address, quint16(m_ports.udp), error);
}

} // namespace shell
