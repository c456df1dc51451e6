#pragma once

#include "Nadrel/Presenters/SettingsSheetPresenter.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace nadrel {

/// The settings sheet's own state for one presentation: the chosen section
/// and the sheet's copy of the streaming policy, edited by the profile
/// editors and sent only by Save. `begin` starts a presentation afresh, on
/// the server section with the given policy. Policies travel in the view
/// model bridge's shape: {"wifi"|"cellular"|"webDefault": {"format",
/// "bitrateKbps"?}}. Networks are "wifi" (LAN) and "cellular" (public).
/// Main thread only.
class SettingsSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QVariantMap policy READ policy NOTIFY policyChanged)
    /// The case names in picker order (a list of texts).
    Q_PROPERTY(QVariant sections READ sections CONSTANT)

public:
    explicit SettingsSheetState(QObject* parent = nullptr);

    QString section() const;
    /// Any text but a section's case name is ignored.
    void setSection(const QString& raw);
    QVariantMap policy() const;
    static QVariant sections();

    Q_INVOKABLE void begin(const QVariantMap& policy);
    Q_INVOKABLE QString sectionTitleKey(const QString& raw) const;

    Q_INVOKABLE QString formatOf(const QString& network) const;
    Q_INVOKABLE bool showsBitrate(const QString& network) const;
    /// [{"kbps", "label"}] in the order offered on that network.
    Q_INVOKABLE QVariantList bitrates(const QString& network) const;
    /// -1 when the profile's rate is not offered there.
    Q_INVOKABLE int selectedBitrateIndex(const QString& network) const;
    Q_INVOKABLE void chooseFormat(const QString& network, const QString& format);
    Q_INVOKABLE void chooseBitrate(const QString& network, int kbps);

    /// {"hasServer", "title", "detail", "showsVersion", "version",
    /// "removeEnabled"} for an active server {"name", "address"} (or null)
    /// and its version ("" when unknown).
    Q_INVOKABLE QVariantMap serverRows(const QVariant& activeServer, const QString& version) const;

signals:
    void sectionChanged();
    void policyChanged();

private:
    sorvan::SVStreamProfile* profileFor(const QString& network);
    const sorvan::SVStreamProfile* profileFor(const QString& network) const;

    SettingsSection section_ = SettingsSection::server;
    sorvan::SVStreamingPolicy policy_ = sorvan::SVStreamingPolicy::defaultPolicy();
};

}  // namespace nadrel
