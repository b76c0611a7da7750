#pragma once

#include "tvg/tests/guienvironment.h"

#include <QApplication>

namespace picturestest {

// The dialogs and windows need a widgets application, and the renderer's text needs fonts.
using WidgetsEnvironment = tvgtest::ApplicationEnvironment<QApplication>;

} // namespace picturestest
