#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace picturestest {

// One widgets application for the whole test program: the dialogs and windows need it, and
// the renderer's text needs fonts.
class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "pictures_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

} // namespace picturestest
