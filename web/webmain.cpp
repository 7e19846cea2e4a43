/*
 * Constructs the form by passing the application, 610 and 418 to its base.
 */
#include "webmain.h"

namespace web {

TWebForm::TWebForm(TIWApplication& application) : TIWAppForm(application, 610, 418)
{
}

} // namespace web
