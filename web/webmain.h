#pragma once

#include "Controls.h"
#include "Session.h"

namespace web {

// The configuration page.
class TWebForm : public TIWAppForm {
public:
    explicit TWebForm(TIWApplication& application);
};

} // namespace web
