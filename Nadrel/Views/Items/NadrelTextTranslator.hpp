#pragma once

#include "Nadrel/Localization/NadrelLocalizationState.hpp"

#include <QTranslator>

namespace nadrel {

/// Looks interface texts up by their key names, so QML writes
/// `qsTrId("tabHome")` and gets the text in the current language. The
/// window calls QQmlEngine::retranslate() when the language changes, which
/// redraws every text. Ids that name no key pass through unchanged (an
/// empty result lets Qt fall back to the id).
class NadrelTextTranslator final : public QTranslator {
public:
    explicit NadrelTextTranslator(const NadrelLocalizationState& localization, QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    const NadrelLocalizationState& localization_;
};

}  // namespace nadrel
