#pragma once

class QQmlEngine;

namespace nadrel {

class NadrelLocalizationState;

/// What every engine that shows the views needs: the module's import path,
/// the symbol icons and the interface texts in the current language (kept
/// current: a change of language retranslates the engine). The program and
/// the window tests call it once per engine, before loading anything.
void installViewServices(QQmlEngine& engine, NadrelLocalizationState& localization);

}  // namespace nadrel
