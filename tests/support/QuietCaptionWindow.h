#pragma once

// The caption window made by the test itself on the X server of DISPLAY: any free
// ports, a background window, no start-up lines (nor the network check they make)
// and the timer stopped, so that the test drives every tick.

#include "engine/CaptionQueue.h"
#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/Ports.h"
#include "shell/WindowMessage.h"

#include <QCoreApplication>

#include <memory>

namespace testing_support {

struct QuietCaptionWindow {
    // Made and shown; the window system has yet to expose it.
    void openWindow()
    {
        // Any free ones (0), on every interface, where the window opens them.
        background = std::make_unique<shell::TBackgroundForm>();
        form = std::make_unique<shell::TDisplayForm>(shell::Ports{0, 0, 0}, settings, queue, background.get());
        ports = form->ports();
        QCoreApplication::removePostedEvents(form.get(), shell::WM_STARTUPINFO);
        form->AnimateTimer().stop();
    }

    void closeWindow()
    {
        form.reset();
        background.reset();
    }

    // As opened.
    shell::Ports ports;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    std::unique_ptr<shell::TBackgroundForm> background;
    std::unique_ptr<shell::TDisplayForm> form;
};

} // namespace testing_support
