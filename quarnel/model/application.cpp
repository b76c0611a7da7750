#include "quarnel/model/application.h"

#include <QFileInfo>

namespace quarnel {

Application::Application(QObject* parent) : QObject(parent) {}

Application::~Application() = default;

Document* Application::PictureNew(const std::string& path) {
    m_error.clear();
    auto document = std::make_unique<Document>();
    if (!path.empty() && !document->Load(path)) {
        m_error = "cannot open the template " + path + ": " + document->LastError();
        return nullptr;
    }
    m_documents.push_back(std::move(document));
    emit DocumentOpened(m_documents.back().get());
    return m_documents.back().get();
}

Document* Application::Open(const std::string& path) {
    m_error.clear();
    auto document = std::make_unique<Document>();
    if (!document->Load(path)) {
        m_error = document->LastError();
        return nullptr;
    }
    m_documents.push_back(std::move(document));
    emit DocumentOpened(m_documents.back().get());
    return m_documents.back().get();
}

bool Application::AppMaximise() {
    m_error.clear();
    emit MaximiseRequested();
    return true;
}

bool Application::SetPilotAware(int64_t window) {
    m_error.clear();
    if (window < 0) {
        m_error = "bad window handle";
        return false;
    }
    m_pilot = window;
    emit PilotChanged(window);
    return true;
}

bool Application::StartCueCard(int number) {
    m_error.clear();
    if (CueCardText(number).isEmpty()) {
        m_error = "no such cue card";
        return false;
    }
    m_cueCard = number;
    emit CueCardRequested(number);
    return true;
}

QString Application::CueCardText(int number) {
    // Cue cards are short how-to notes shown beside the drawing.
    switch (number) {
    case 1:
        return QObject::tr("Your drawing is ready. Click an object to select it, drag it to move it, "
                           "press Delete to remove it and Ctrl+Z to take a change back.");
    case 2:
        return QObject::tr("Save your drawing with File > Save As to edit it again later, or export it "
                           "as a picture with File > Export.");
    case 3:
    case 202: // the card the logo pilot asks for when it hands its logo over
        return QObject::tr("Your logo is ready. Change its colours or move its parts, then save it "
                           "with File > Save As or export it with File > Export.");
    default:
        return {};
    }
}

} // namespace quarnel
