#include "emblemo/logo/drawing.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace emblemo {

namespace automation = platform::automation;

namespace {

// For whoever works on a recipe: EMBLEMO_TRACE lists every call with its result on the standard
// error, and EMBLEMO_STOP_AFTER=N ends the recipe after its N-th call, so that an export shows the
// drawing as that call left it.
struct Trace {
    bool on = std::getenv("EMBLEMO_TRACE") != nullptr;
    long stopAfter = std::getenv("EMBLEMO_STOP_AFTER") ? std::atol(std::getenv("EMBLEMO_STOP_AFTER")) : 0;
};

const Trace& TraceSettings() {
    static const Trace trace;
    return trace;
}

} // namespace

Drawing::Drawing(automation::DispatchPtr application, automation::DispatchPtr document)
    : m_application(std::move(application)), m_document(std::move(document)) {}

void Drawing::SetDocument(automation::DispatchPtr document) {
    m_document = std::move(document);
    m_documentIds.clear();
}

void Drawing::SetApplication(automation::DispatchPtr application) {
    m_application = std::move(application);
    m_applicationIds.clear();
}

Variant Drawing::operator()(std::string_view name, std::vector<Variant> args) {
    return Invoke(m_document.get(), m_documentIds, name, args);
}

Variant Drawing::App(std::string_view name, std::vector<Variant> args) {
    return Invoke(m_application.get(), m_applicationIds, name, args);
}

double Drawing::Num(std::string_view name, std::vector<Variant> args) {
    double d = 0;
    (*this)(name, std::move(args)).ToDouble(d);
    return d;
}

int32_t Drawing::Id(std::string_view name, std::vector<Variant> args) {
    int32_t id = 0;
    (*this)(name, std::move(args)).ToInt(id);
    return id;
}

void Drawing::Fail(const std::string&) {
    Failed(automation::DISP_E_EXCEPTION);
}

Variant Drawing::Invoke(automation::Dispatch* target, std::unordered_map<std::string, int32_t>& ids,
                        std::string_view name, std::vector<Variant>& args) {
    ++m_calls;
    if (!target) {
        // No drawing application: every call fails, as the pilot's calls on an empty object do.
        Failed(automation::E_POINTER);
        return {};
    }
    const std::string key = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toStdString();
    auto it = ids.find(key);
    if (it == ids.end()) {
        automation::DispId id = automation::kDispIdUnknown;
        const automation::HRESULT hr = target->GetIdOfName(name, id);
        if (automation::FAILED(hr)) {
            Failed(hr);
            return {};
        }
        it = ids.emplace(key, id).first;
    }
    const Trace& trace = TraceSettings();
    if (trace.stopAfter > 0 && m_calls > trace.stopAfter)
        throw RecipeStop{};
    Variant result;
    const automation::HRESULT hr =
        target->Invoke(it->second, automation::InvokeKind::Method, args, &result, nullptr);
    if (trace.on) {
        std::string call = std::to_string(m_calls) + " " + std::string(name) + "(";
        for (size_t i = 0; i < args.size(); ++i)
            call += (i ? ", " : "") + args[i].Describe();
        call += automation::FAILED(hr) ? ") failed" : ") -> " + result.Describe();
        std::fprintf(stderr, "%s\n", call.c_str());
    }
    if (automation::FAILED(hr)) {
        Failed(hr);
        return {};
    }
    return result;
}

void Drawing::Failed(long code) {
    if (m_errorHook)
        m_errorHook(code);
    if (m_mode == OnError::Stop)
        throw RecipeStop{};
}

} // namespace emblemo
