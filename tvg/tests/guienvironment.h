#pragma once

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace tvgtest {

// One Qt application for the whole test program, made before the first test and gone after the
// last. App is QGuiApplication where text needs fonts, QApplication where windows are made.
template <class App> class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kvt_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = std::make_unique<App>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<App> m_app;
};

// Text needs fonts, and fonts need a GUI application. The drawing application's and the logo's
// tests use it too.
using GuiEnvironment = ApplicationEnvironment<QGuiApplication>;

} // namespace tvgtest
