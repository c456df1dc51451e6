/*
 * Keeps one process-wide set of service objects and shares it between the instances, so an engine
 * made before or after the install reads the same objects. install swaps the set first and then
 * has each registered instance emit servicesChanged, which makes QML bindings read the four object
 * properties again. The rest converts build and presenter texts to Qt strings and test-reads cover
 * files. Nothing here locks, so the shared set relies on single-thread use.
 */
#include "Nadrel/Views/Items/SettingsServices.hpp"

#include "Nadrel/Presenters/SettingsDownloadsRows.hpp"
#include "Nadrel/Presenters/SettingsSupportLinks.hpp"
#include "Nadrel/Updates/UpdateFeedConfiguration.hpp"

#include <QDesktopServices>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace nadrel {
namespace {

// The QPointers turn null when their object is destroyed, so a getter then gives null instead of a
// dangling pointer, though no servicesChanged goes out for it. instances does not own its entries;
// the constructor and destructor of SettingsServices add and remove them.
struct SettingsInstalledServices {
    QPointer<QObject> updates;
    QPointer<QObject> lastFM;
    QPointer<QObject> linkOpener;
    QPointer<QObject> folderChooser;
    std::vector<SettingsServices*> instances;
};

SettingsInstalledServices& settingsInstalled() {
    static SettingsInstalledServices installed;
    return installed;
}

QString settingsServicesText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SettingsServices::SettingsServices(QObject* parent) : QObject(parent) {
    settingsInstalled().instances.push_back(this);
}

SettingsServices::~SettingsServices() {
    auto& instances = settingsInstalled().instances;
    instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

void SettingsServices::install(QObject* updates, QObject* lastFM, QObject* linkOpener, QObject* folderChooser) {
    auto& installed = settingsInstalled();
    installed.updates = updates;
    installed.lastFM = lastFM;
    installed.linkOpener = linkOpener;
    installed.folderChooser = folderChooser;
    // A slot that creates an instance would grow the shared vector and invalidate its iterators,
    // so the loop runs over a copy.
    const auto instances = installed.instances;
    for (auto* instance : instances) emit instance->servicesChanged();
}

QObject* SettingsServices::updates() const { return settingsInstalled().updates; }
QObject* SettingsServices::lastFM() const { return settingsInstalled().lastFM; }
QObject* SettingsServices::linkOpener() const { return settingsInstalled().linkOpener; }
QObject* SettingsServices::folderChooser() const { return settingsInstalled().folderChooser; }

QString SettingsServices::appVersion() { return settingsServicesText(UpdateFeedConfiguration::appVersionText()); }

QVariantMap SettingsServices::supportLinks() {
    const auto links = SettingsSupportLinks::fromBuild();
    return {{QStringLiteral("website"), settingsServicesText(links.website)},
            {QStringLiteral("contact"), settingsServicesText(links.contact)},
            {QStringLiteral("bugReport"), settingsServicesText(links.bugReport)},
            {QStringLiteral("note"), settingsServicesText(links.note)}};
}

QString SettingsServices::versionText(const QString& shortVersion) const {
    return settingsServicesText(UpdateFeedConfiguration::appVersionText(shortVersion.toStdString()));
}

QString SettingsServices::offlineSummary(qint64 albumCount, qint64 bytes) const {
    return settingsServicesText(SettingsDownloadsRows::offlineSummary(albumCount, bytes));
}

bool SettingsServices::removeAllEnabled(qint64 albumCount) const {
    return SettingsDownloadsRows::removeAllEnabled(albumCount);
}

QString SettingsServices::offlineCoverSource(const QString& fileURL) const {
    if (fileURL.isEmpty()) return {};
    const QUrl url(fileURL);
    // A plain path such as /tmp/a.png has no file scheme and gives "" here too.
    if (!url.isLocalFile()) return {};
    // Read the whole image: a file that only starts like an image would
    // otherwise reach the view and fail there.
    QImageReader reader(url.toLocalFile());
    // The decoded image serves only as a test and is dropped, so it is kept small and its
    // proportions do not matter.
    reader.setScaledSize(QSize(88, 88));
    const QImage image = reader.read();
    return image.isNull() ? QString() : url.toString();
}

bool SystemLinkOpener::open(const QString& url) {
    const QUrl address(url);
    if (url.isEmpty() || !address.isValid()) return false;
    return QDesktopServices::openUrl(address);
}

}  // namespace nadrel
