#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include <QByteArray>
#include <QMetaObject>

namespace nadrel {

LibraryViewModelBridge::LibraryViewModelBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QObject(parent), viewModel_(std::move(viewModel)) {
    const QMetaObject* meta = metaObject();
    for (int i = 0; i < LibraryViewModel::kFieldCount; ++i) {
        const auto name = LibraryViewModel::fieldName(static_cast<LibraryViewModel::Field>(i));
        const QByteArray signature = QByteArray(name.data(), static_cast<qsizetype>(name.size())) + "Changed()";
        const int index = meta->indexOfSignal(signature.constData());
        if (index >= 0) notifiers_[static_cast<std::size_t>(i)] = meta->method(index);
    }
    observerID_ = viewModel_->addObserver([this](LibraryViewModel::Field field) { fieldChanged(field); });
}

LibraryViewModelBridge::~LibraryViewModelBridge() { viewModel_->removeObserver(observerID_); }

void LibraryViewModelBridge::fieldChanged(LibraryViewModel::Field field) {
    const auto& notifier = notifiers_[static_cast<std::size_t>(field)];
    if (notifier.isValid()) notifier.invoke(this, Qt::DirectConnection);
}

// --- Library, sync and server state ------------------------------------------

QString LibraryViewModelBridge::syncState() const { return toQString(viewModel_->syncState()); }

namespace {

QVariantMap profileMap(const sorvan::SVStreamProfile& profile) {
    QVariantMap map;
    const auto format = rawValue(profile.format);
    map.insert("format", QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size())));
    if (profile.bitrateKbps) map.insert("bitrateKbps", QVariant::fromValue<qlonglong>(*profile.bitrateKbps));
    return map;
}

sorvan::SVStreamProfile profileFrom(const QVariant& value, const sorvan::SVStreamProfile& current) {
    if (!value.canConvert<QVariantMap>()) return current;
    const auto map = value.toMap();
    const auto formatText = map.value("format").toString().toStdString();
    const auto format = fromRawValue<sorvan::SVStreamingFormat>(formatText);
    if (!format) return current;
    sorvan::SVStreamProfile profile;
    profile.format = *format;
    if (map.contains("bitrateKbps")) {
        bool ok = false;
        const auto kbps = map.value("bitrateKbps").toLongLong(&ok);
        if (ok && kbps > 0) profile.bitrateKbps = kbps;
    }
    return profile;
}

}  // namespace

QVariantMap LibraryViewModelBridge::streamingPolicy() const {
    const auto& policy = viewModel_->streamingPolicy();
    QVariantMap map;
    map.insert("wifi", profileMap(policy.wifi));
    map.insert("cellular", profileMap(policy.cellular));
    map.insert("webDefault", profileMap(policy.webDefault));
    return map;
}

void LibraryViewModelBridge::setStreamingPolicy(const QVariantMap& policy) {
    auto next = viewModel_->streamingPolicy();
    next.wifi = profileFrom(policy.value("wifi"), next.wifi);
    next.cellular = profileFrom(policy.value("cellular"), next.cellular);
    next.webDefault = profileFrom(policy.value("webDefault"), next.webDefault);
    viewModel_->setStreamingPolicy(next);
}

}  // namespace nadrel
