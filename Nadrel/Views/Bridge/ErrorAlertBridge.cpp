/*
 * Keeps one State from which the alert's visibility, texts and buttons are all derived. setState
 * replaces it whole and emits changed; forViewModel wires that to a view model, and press hands
 * the choice back through the actions.
 */
#include "Nadrel/Views/Bridge/ErrorAlertBridge.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include <QVariantMap>

namespace nadrel {

ErrorAlertBridge::ErrorAlertBridge(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

// detach_ is empty for an alert that was not made by forViewModel.
ErrorAlertBridge::~ErrorAlertBridge() {
    if (detach_) detach_();
}

// The actions, the observer and detach_ refer to the view model and the localization state without
// owning them, so both must outlive the alert.
ErrorAlertBridge* ErrorAlertBridge::forViewModel(LibraryViewModelBridge& viewModel,
                                                 NadrelLocalizationState& localization, QObject* parent) {
    auto& model = viewModel.viewModel();
    auto* alert = new ErrorAlertBridge({[&model] { model.allowMobileData(); }, [&model] { model.dismissError(); }},
                                       parent);
    const auto update = [alert, &model, &localization] {
        State state;
        state.error = model.errorMessage();
        // Without a playback coordinator the state keeps its default, the desktop context.
        if (model.playback()) state.networkContext = model.playback()->networkContext();
        state.cellularPlaybackBlocked = model.cellularPlaybackBlocked();
        state.language = localization.language();
        alert->setState(std::move(state));
    };
    // Picks up an error that is already there, since the observer reports only later changes.
    update();
    // The blocked flag has no property of its own on the bridge, so the
    // alert follows the view model's fields directly.
    const auto observer = model.addObserver([update](LibraryViewModel::Field field) {
        // A new language or network context does not refresh the alert by itself; it is read when
        // one of these two fields next changes.
        if (field == LibraryViewModel::Field::errorMessage || field == LibraryViewModel::Field::cellularPlaybackBlocked)
            update();
    });
    alert->detach_ = [&model, observer] { model.removeObserver(observer); };
    return alert;
}

void ErrorAlertBridge::setState(State state) {
    state_ = std::move(state);
    emit changed();
}

QString ErrorAlertBridge::title() const { return state_.error ? toQString(state_.error->title) : QString(); }

QString ErrorAlertBridge::message() const { return state_.error ? toQString(state_.error->message) : QString(); }

QVariantList ErrorAlertBridge::buttons() const {
    QVariantList list;
    if (!state_.error) return list;
    // The labels are made on each read, in the language stored with the state.
    for (const auto& button :
         ErrorAlertPresenter::buttons(state_.networkContext, state_.cellularPlaybackBlocked, state_.language)) {
        QVariantMap map;
        map.insert("action", button.action == ErrorAlertPresenter::Action::allowMobileData
                                 ? QStringLiteral("allowMobileData")
                                 : QStringLiteral("ok"));
        map.insert("label", toQString(button.label));
        map.insert("isCancel", button.isCancel);
        list.push_back(map);
    }
    return list;
}

// Any action other than "allowMobileData" dismisses. The stored state is not touched here, so the
// alert disappears only when setState brings a state without an error.
void ErrorAlertBridge::press(const QString& action) {
    if (action == QStringLiteral("allowMobileData")) {
        if (actions_.allowMobileData) actions_.allowMobileData();
    } else if (actions_.dismiss) {
        actions_.dismiss();
    }
}

}  // namespace nadrel
