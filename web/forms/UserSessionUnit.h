#pragma once

#include "web/forms/Session.h"

namespace web {

// The per-session object: no fields of its own, no state.
class TIWUserSession : public TIWUserSessionBase { };

} // namespace web
