#pragma once

#include <string>

namespace web::http {

// A TCP socket listening on host (a numeric address) and port (0: any free one),
// close-on-exec. Address reuse allows a quick restart, but the port is never
// shared: a second server on a taken port fails. Returns the descriptor and the
// bound port, or -1 with the reason.
int openListeningSocket(const std::string& host, int port, int* boundPort, std::string* why);

} // namespace web::http
