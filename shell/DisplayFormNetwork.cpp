#include "shell/DisplayForm.h"

namespace shell {

// Caption stations reach the display on the chosen address (every interface unless told).
// Once open, the port is the one opened: a port of 0 asks for any free one.
bool TDisplayForm::openTcpServer(QString* error)
{
    if (!m_network.openTcpServer(m_ports.address, quint16(m_ports.tcp), error))
        return false;
    m_ports.tcp = m_network.WSocketServer1.port();
    return true;
}

bool TDisplayForm::openUdpSocket(QString* error)
{
    if (!m_network.openUdpSocket(m_ports.address, quint16(m_ports.udp), error))
        return false;
    m_ports.udp = m_network.WSocketUDP.port();
    return true;
}

} // namespace shell
