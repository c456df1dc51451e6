#pragma once

#include "Nadrel/Errors/NadrelUserFacingError.hpp"
#include "Nadrel/Presenters/ErrorAlertPresenter.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

namespace nadrel {

class LibraryViewModelBridge;
class NadrelLocalizationState;

/// The window's error alert as Qt Quick sees it: shown while there is an
/// error, its title and message (never the recovery suggestion), and the
/// buttons ErrorAlertPresenter chooses. Main thread only.
class ErrorAlertBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    /// In order: {"action": "allowMobileData"|"ok", "label", "isCancel"}.
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY changed)

public:
    struct State {
        std::optional<NadrelUserFacingError> error;
        sorvan::SVStreamNetworkContext networkContext = sorvan::SVStreamNetworkContext::desktop;
        bool cellularPlaybackBlocked = false;
        NadrelLanguage language = NadrelLanguage::Case::english;
    };
    struct Actions {
        std::function<void()> allowMobileData;
        /// Clears the error (the alert closes).
        std::function<void()> dismiss;
    };

    explicit ErrorAlertBridge(Actions actions, QObject* parent = nullptr);
    ~ErrorAlertBridge() override;

    /// The alert over the window's view model: it follows the error and the
    /// blocked flag, reading the network context and the language each time.
    static ErrorAlertBridge* forViewModel(LibraryViewModelBridge& viewModel, NadrelLocalizationState& localization,
                                          QObject* parent = nullptr);

    void setState(State state);

    bool shown() const { return state_.error.has_value(); }
    QString title() const;
    QString message() const;
    QVariantList buttons() const;

    /// A button was pressed: "allowMobileData" or "ok"; the alert closes.
    Q_INVOKABLE void press(const QString& action);

signals:
    void changed();

private:
    Actions actions_;
    State state_;
    /// Stops following the view model (set by forViewModel).
    std::function<void()> detach_;
};

}  // namespace nadrel
