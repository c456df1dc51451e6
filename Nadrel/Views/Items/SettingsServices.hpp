#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

namespace nadrel {

/// What the settings sheet uses beyond the view model: the window's update
/// rows (UpdateCheckBridge), the Last.fm account (LastFMAccountBridge), the
/// link opener (an object with `open(url)`) and the folder chooser (an
/// object with `choose(prompt, message)` that answers with its signal
/// `chosen(path)` or `cancelled()`), plus the sheet's small decisions. The
/// program installs its objects once they exist; the sheet's own
/// properties take these unless a test hands it fakes. Each engine gets its
/// own instance over the one installed set. Main thread only.
class SettingsServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QObject* updates READ updates NOTIFY servicesChanged)
    Q_PROPERTY(QObject* lastFM READ lastFM NOTIFY servicesChanged)
    Q_PROPERTY(QObject* linkOpener READ linkOpener NOTIFY servicesChanged)
    Q_PROPERTY(QObject* folderChooser READ folderChooser NOTIFY servicesChanged)
    /// The program's short version, "—" when the build has none.
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    /// {"website", "contact", "bugReport", "note"}: the Support block's links
    /// from the build's settings ("" for one not configured) and the note
    /// that says which are missing.
    Q_PROPERTY(QVariantMap supportLinks READ supportLinks CONSTANT)

public:
    explicit SettingsServices(QObject* parent = nullptr);
    ~SettingsServices() override;

    /// Replaces the installed objects (null: none); every instance
    /// announces the change. The caller keeps the objects alive until it
    /// installs others.
    static void install(QObject* updates, QObject* lastFM, QObject* linkOpener, QObject* folderChooser);

    QObject* updates() const;
    QObject* lastFM() const;
    QObject* linkOpener() const;
    QObject* folderChooser() const;
    static QString appVersion();
    static QVariantMap supportLinks();

    /// The version row's text: the version trimmed, "—" when blank.
    Q_INVOKABLE QString versionText(const QString& shortVersion) const;
    /// "3 albums · 1.2 GB".
    Q_INVOKABLE QString offlineSummary(qint64 albumCount, qint64 bytes) const;
    Q_INVOKABLE bool removeAllEnabled(qint64 albumCount) const;
    /// The cover file's address when an image can be read from it, else ""
    /// (the row shows the disc symbol): a missing file, one that cannot be
    /// read and one that is not an image all give "".
    Q_INVOKABLE QString offlineCoverSource(const QString& fileURL) const;

signals:
    void servicesChanged();
};

/// Opens web and mail links with the desktop's handler.
class SystemLinkOpener : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    /// False for an empty or unusable address, or when the desktop refused.
    Q_INVOKABLE bool open(const QString& url);
};

}  // namespace nadrel
