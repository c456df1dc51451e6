/*
 * Resolves a source text to a localization key and reads its text from the shared state on each
 * call, so a language change needs no reload here; that state must outlive the translator.
 */
#include "Nadrel/Views/Items/NadrelTextTranslator.hpp"

namespace nadrel {

NadrelTextTranslator::NadrelTextTranslator(const NadrelLocalizationState& localization, QObject* parent)
    : QTranslator(parent), localization_(localization) {}

QString NadrelTextTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                        int n) const {
    static_cast<void>(context);
    static_cast<void>(disambiguation);
    if (sourceText == nullptr) return {};
    const auto key = nadrelTextNamed(sourceText);
    if (!key) return {};
    // Qt passes -1 when no count is given, so 0 still selects the counted form.
    if (n >= 0) return QString::fromStdString(localization_.countText(*key, n));
    const auto text = localization_.text(*key);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nadrel
