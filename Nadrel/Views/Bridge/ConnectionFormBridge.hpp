#pragma once

#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Presenters/ConnectionFormPresenter.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace nadrel {

/// One connection form as Qt Quick sees it: the fields as typed, the
/// working flag, the error line and whether Connect is possible. The
/// decisions are ConnectionFormPresenter's; the work is done by the two
/// actions its creator hands in. Main thread only.
class ConnectionFormBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY changed)
    Q_PROPERTY(QString publicBaseURL READ publicBaseURL WRITE setPublicBaseURL NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString headerText READ headerText WRITE setHeaderText NOTIFY changed)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    /// The last failure's text; empty when there is none.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
    /// The form sits in a sheet that it may close ("Cancel" shows).
    Q_PROPERTY(bool canCancel READ canCancel CONSTANT)
    /// A saved server is being edited ("Edit Connection").
    Q_PROPERTY(bool editsServer READ editsServer CONSTANT)

public:
    /// The connect's outcome: none on success, else its user-readable text.
    using Finished = std::function<void(std::optional<std::string> failure)>;
    struct Request {
        std::string baseURL;
        std::string publicBaseURL;
        std::string username;
        std::string password;
        ConnectionFormPresenter::HeaderValues headers;
    };
    /// The saved headers, or the text of the read's failure.
    using HeadersLoaded =
        std::function<void(std::optional<ConnectionFormPresenter::HeaderValues>, std::optional<std::string> failure)>;
    struct Actions {
        /// Performs the connection; calls Finished once, on the main thread.
        std::function<void(Request, Finished)> connect;
        /// Reads the headers to start from; calls back once, on the main thread.
        std::function<void(HeadersLoaded)> loadHeaders;
    };

    /// `server` is the one being edited (none for a new connection);
    /// `canCancel` says whether the surrounding sheet can be left.
    ConnectionFormBridge(Actions actions, const std::optional<NadrelServer>& server, bool canCancel,
                         QObject* parent = nullptr);

    QString baseURL() const { return baseURL_; }
    void setBaseURL(const QString& text);
    QString publicBaseURL() const { return publicBaseURL_; }
    void setPublicBaseURL(const QString& text);
    QString username() const { return username_; }
    void setUsername(const QString& text);
    QString password() const { return password_; }
    void setPassword(const QString& text);
    QString headerText() const;
    void setHeaderText(const QString& text);
    bool isWorking() const { return presenter_.isWorking(); }
    QString error() const;
    bool canConnect() const;
    bool canCancel() const { return canCancel_; }
    bool editsServer() const { return editsServer_; }

    /// The form appeared: the saved headers replace the header text once read.
    Q_INVOKABLE void loadHeaders();
    /// Starts the connect flow (nothing while Connect is not possible).
    Q_INVOKABLE void submit();
    /// The surrounding sheet is to close.
    Q_INVOKABLE void cancel();

signals:
    void changed();
    /// A connect succeeded in a form that can be left, or Cancel was pressed.
    void closeRequested();

private:
    void setField(QString& field, const QString& text);

    Actions actions_;
    ConnectionFormPresenter presenter_;
    QString baseURL_;
    QString publicBaseURL_;
    QString username_;
    QString password_;
    bool canCancel_ = false;
    bool editsServer_ = false;
};

}  // namespace nadrel
