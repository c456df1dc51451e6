#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace nadrel {

class DirectAppUpdateService;
class NadrelUpdateModel;

/// The window's update model as the About section's update rows see it:
/// the status line, the "Last checked" detail (medium date, short time, in
/// the user's locale; empty before the first check), the button and, once
/// a newer version was found, its release page. The
/// bridge owns the model, and the model the service, for the window's
/// lifetime. Main thread only.
class UpdateCheckBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY changed)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    /// The newer version's release page while an update was found, else "".
    Q_PROPERTY(QString releasePage READ releasePage NOTIFY changed)
    // The rows' fixed English texts.
    Q_PROPERTY(QString headingText READ headingText CONSTANT)
    Q_PROPERTY(QString lastCheckedTitle READ lastCheckedTitle CONSTANT)
    Q_PROPERTY(QString checkButtonText READ checkButtonText CONSTANT)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
    Q_PROPERTY(QString unavailableMessage READ unavailableMessage CONSTANT)
    Q_PROPERTY(QString okText READ okText CONSTANT)
    Q_PROPERTY(QString releasePageButtonText READ releasePageButtonText CONSTANT)

public:
    explicit UpdateCheckBridge(std::shared_ptr<DirectAppUpdateService> service, QObject* parent = nullptr);
    ~UpdateCheckBridge() override;

    QString statusMessage() const;
    QString lastCheckedText() const;
    bool updateAvailable() const;
    bool isConfigured() const;
    QString releasePage() const;
    static QString headingText();
    static QString lastCheckedTitle();
    static QString checkButtonText();
    static QString unavailableTitle();
    static QString unavailableMessage();
    static QString okText();
    static QString releasePageButtonText();

    NadrelUpdateModel& model() { return *model_; }
    DirectAppUpdateService& service() { return *service_; }

    /// The button: a user check and a refresh when the feed is configured
    /// (nothing new while a check runs); otherwise nothing is touched and
    /// the answer is true: show the "Unable to Check for Updates" alert.
    Q_INVOKABLE bool checkForUpdates();
    /// The window's start-up check: a silent check when configured, then a
    /// refresh without waiting for its outcome.
    Q_INVOKABLE void checkSilently();

signals:
    void changed();

private:
    std::shared_ptr<DirectAppUpdateService> service_;
    std::unique_ptr<NadrelUpdateModel> model_;
};

}  // namespace nadrel
