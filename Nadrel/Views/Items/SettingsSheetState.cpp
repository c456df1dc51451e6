/*
 * Holds the sheet's chosen section and an editable copy of the streaming policy, and translates
 * both to and from the texts and maps that QML uses. begin loads the copy, the choose methods pass
 * one profile to SettingsStreamProfileEditing and keep its answer, and policy hands the edited
 * copy back as a map. Nothing is stored outside this object. The setters signal only a real
 * change, while begin announces the policy on every call. Unknown texts are ignored or replaced by
 * a default.
 */
#include "Nadrel/Views/Items/SettingsSheetState.hpp"

#include "Platform/Json/EnumText.hpp"

namespace nadrel {

namespace {

QString settingsText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A profile without a rate leaves the bitrateKbps key out instead of writing 0, and
// settingsProfileFrom reads the missing key back as no rate.
QVariantMap settingsProfileMap(const sorvan::SVStreamProfile& profile) {
    QVariantMap map;
    map.insert(QStringLiteral("format"), settingsText(rawValue(profile.format)));
    if (profile.bitrateKbps) map.insert(QStringLiteral("bitrateKbps"), QVariant::fromValue<qlonglong>(*profile.bitrateKbps));
    return map;
}

/// A profile it cannot read keeps `fallback`.
sorvan::SVStreamProfile settingsProfileFrom(const QVariant& value, const sorvan::SVStreamProfile& fallback) {
    if (!value.canConvert<QVariantMap>()) return fallback;
    const auto map = value.toMap();
    const auto format = fromRawValue<sorvan::SVStreamingFormat>(map.value(QStringLiteral("format")).toString().toStdString());
    if (!format) return fallback;
    sorvan::SVStreamProfile profile;
    profile.format = *format;
    bool ok = false;
    const auto kbps = map.value(QStringLiteral("bitrateKbps")).toLongLong(&ok);
    // A missing, unreadable, zero or negative rate leaves the profile without one but keeps its
    // format. The original format drops its rate as well: original with 320 comes back as original
    // alone.
    if (ok && kbps > 0 && *format != sorvan::SVStreamingFormat::original) profile.bitrateKbps = kbps;
    return profile;
}

// Every text but "cellular" gets the LAN list, an unknown network included.
const std::vector<std::int64_t>& settingsOfferedBitrates(const QString& network) {
    return network == QLatin1String("cellular") ? settingsPublicBitrates() : settingsLanBitrates();
}

}  // namespace

SettingsSheetState::SettingsSheetState(QObject* parent) : QObject(parent) {}

QString SettingsSheetState::section() const { return settingsText(settingsSectionRawValue(section_)); }

void SettingsSheetState::setSection(const QString& raw) {
    const auto section = settingsSectionFromRawValue(raw.toStdString());
    // Setting the current section again emits nothing, so a two-way binding settles.
    if (!section || *section == section_) return;
    section_ = *section;
    emit sectionChanged();
}

QVariantMap SettingsSheetState::policy() const {
    QVariantMap map;
    map.insert(QStringLiteral("wifi"), settingsProfileMap(policy_.wifi));
    map.insert(QStringLiteral("cellular"), settingsProfileMap(policy_.cellular));
    map.insert(QStringLiteral("webDefault"), settingsProfileMap(policy_.webDefault));
    return map;
}

QVariant SettingsSheetState::sections() {
    QStringList list;
    for (const auto section : kSettingsSections) list.append(settingsText(settingsSectionRawValue(section)));
    return QVariant(list);
}

// Each profile falls back on its own: a map with only a readable "wifi" keeps that one and takes
// the default "cellular" and "webDefault".
void SettingsSheetState::begin(const QVariantMap& policy) {
    const auto& defaults = sorvan::SVStreamingPolicy::defaultPolicy();
    policy_.wifi = settingsProfileFrom(policy.value(QStringLiteral("wifi")), defaults.wifi);
    policy_.cellular = settingsProfileFrom(policy.value(QStringLiteral("cellular")), defaults.cellular);
    policy_.webDefault = settingsProfileFrom(policy.value(QStringLiteral("webDefault")), defaults.webDefault);
    // The policy is announced before the section is reset, so a directly connected slot still sees
    // the previous section.
    emit policyChanged();
    if (section_ != SettingsSection::server) {
        section_ = SettingsSection::server;
        emit sectionChanged();
    }
}

// Gives the case name of the title as a key, not a text to display. An unknown section gets the
// server section's key.
QString SettingsSheetState::sectionTitleKey(const QString& raw) const {
    const auto section = settingsSectionFromRawValue(raw.toStdString()).value_or(SettingsSection::server);
    return settingsText(caseName(settingsSectionTitle(section)));
}

// The result points into policy_, so writing through it edits the sheet's copy. "webDefault" gives
// null like any unknown name: the choose methods cannot change it, and it passes from begin to
// policy as it was read.
sorvan::SVStreamProfile* SettingsSheetState::profileFor(const QString& network) {
    if (network == QLatin1String("wifi")) return &policy_.wifi;
    if (network == QLatin1String("cellular")) return &policy_.cellular;
    return nullptr;
}

const sorvan::SVStreamProfile* SettingsSheetState::profileFor(const QString& network) const {
    // The cast is harmless because the other overload only picks an address and changes nothing,
    // and the result is const again.
    return const_cast<SettingsSheetState*>(this)->profileFor(network);
}

QString SettingsSheetState::formatOf(const QString& network) const {
    const auto* profile = profileFor(network);
    return profile ? settingsText(rawValue(profile->format)) : QString();
}

bool SettingsSheetState::showsBitrate(const QString& network) const {
    const auto* profile = profileFor(network);
    return profile && SettingsStreamProfileEditing::showsBitrate(*profile);
}

QVariantList SettingsSheetState::bitrates(const QString& network) const {
    QVariantList list;
    for (const auto kbps : settingsOfferedBitrates(network)) {
        list.append(QVariantMap{{QStringLiteral("kbps"), QVariant::fromValue<qlonglong>(kbps)},
                                {QStringLiteral("label"),
                                 QString::fromStdString(SettingsStreamProfileEditing::bitrateLabel(kbps))}});
    }
    return list;
}

// Searches the same list that bitrates returns, so the index matches the row shown for that
// network. An unknown network gives -1.
int SettingsSheetState::selectedBitrateIndex(const QString& network) const {
    const auto* profile = profileFor(network);
    return profile ? SettingsStreamProfileEditing::selectedBitrateIndex(*profile, settingsOfferedBitrates(network))
                   : -1;
}

void SettingsSheetState::chooseFormat(const QString& network, const QString& format) {
    auto* profile = profileFor(network);
    const auto chosen = fromRawValue<sorvan::SVStreamingFormat>(format.toStdString());
    if (profile == nullptr || !chosen) return;
    const auto next = SettingsStreamProfileEditing::chooseFormat(*profile, *chosen);
    // The edited profile is compared before it is stored, so choosing what is already set sends no
    // policyChanged.
    if (next == *profile) return;
    *profile = next;
    emit policyChanged();
}

void SettingsSheetState::chooseBitrate(const QString& network, int kbps) {
    auto* profile = profileFor(network);
    if (profile == nullptr || kbps <= 0) return;
    const auto next = SettingsStreamProfileEditing::chooseBitrate(*profile, kbps);
    if (next == *profile) return;
    *profile = next;
    emit policyChanged();
}

QVariantMap SettingsSheetState::serverRows(const QVariant& activeServer, const QString& version) const {
    std::optional<std::string> name;
    std::optional<std::string> address;
    if (activeServer.canConvert<QVariantMap>()) {
        const auto map = activeServer.toMap();
        // The name decides whether there is a server. With a name but no address, the address is
        // passed as an empty text; without a name, both stay absent, even if the map holds an
        // address.
        if (map.contains(QStringLiteral("name"))) {
            name = map.value(QStringLiteral("name")).toString().toStdString();
            address = map.value(QStringLiteral("address")).toString().toStdString();
        }
    }
    const auto rows = SettingsServerRows::make(name, address, version.toStdString());
    return QVariantMap{{QStringLiteral("hasServer"), rows.hasServer},
                       {QStringLiteral("title"), QString::fromStdString(rows.title)},
                       {QStringLiteral("detail"), QString::fromStdString(rows.detail)},
                       {QStringLiteral("showsVersion"), rows.showsVersion},
                       {QStringLiteral("version"), QString::fromStdString(rows.version)},
                       {QStringLiteral("removeEnabled"), rows.removeEnabled}};
}

}  // namespace nadrel
