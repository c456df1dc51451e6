/*
 * Equips one QML engine with the import path, the icon provider and a watch object that installs
 * the translator and retranslates the engine when the language changes. The watch is a child of
 * the engine, so it goes away with it.
 */
#include "Nadrel/Views/Items/ViewServices.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Items/NadrelTextTranslator.hpp"
#include "Nadrel/Views/Items/SymbolImageProvider.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>

#include <memory>

namespace nadrel {
namespace {

/// Keeps the language subscription as long as the engine.
class ViewServicesLanguageWatch final : public QObject {
public:
    ViewServicesLanguageWatch(QQmlEngine& engine, NadrelLocalizationState& localization)
        : QObject(&engine), translator_(new NadrelTextTranslator(localization, this)) {
        QCoreApplication::installTranslator(translator_);
        QPointer<QQmlEngine> target(&engine);
        subscription_ = localization.observe([target](NadrelLanguage) {
            if (target) target->retranslate();
        });
    }
    // Takes the translator out of the application, which would otherwise go on asking it for texts
    // after the engine has gone.
    ~ViewServicesLanguageWatch() override { QCoreApplication::removeTranslator(translator_); }

private:
    NadrelTextTranslator* translator_;
    NadrelLocalizationState::Subscription subscription_;
};

}  // namespace

void installViewServices(QQmlEngine& engine, NadrelLocalizationState& localization) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QLatin1String(SymbolImageProvider::kProviderName), new SymbolImageProvider);
    // Not a leak: the constructor makes the engine its parent, and the engine deletes it.
    new ViewServicesLanguageWatch(engine, localization);
}

}  // namespace nadrel
