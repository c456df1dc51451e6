/*
 * Serves the route picker's rows and note to QML and turns its refresh and choose calls into
 * numbered server jobs. Both go through start, which marks the bridge busy and hands the job to
 * the blocking runner. The job fills an Answer and posts it to the main executor, where apply
 * updates the presenter and emits changed. The presenter is therefore touched only in main-thread
 * calls, never inside the job.
 */
#include "Nadrel/Views/Bridge/RoutePickerBridge.hpp"

#include "Platform/SoundServer/SoundServerError.hpp"

#include <QPointer>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace nadrel {

/// What one request to the server brought back.
struct RoutePickerBridge::Answer {
    std::optional<std::vector<SoundOutputDevice>> devices;
    std::optional<SoundServerError> listingError;
    std::optional<SoundServerError> changeError;
};

RoutePickerBridge::RoutePickerBridge(std::shared_ptr<SoundServer> server, BlockingRunner runBlocking,
                                     MainExecutor& main, QObject* parent)
    : QObject(parent), server_(std::move(server)), runBlocking_(std::move(runBlocking)), main_(main) {}

RoutePickerBridge::~RoutePickerBridge() = default;

QVariantList RoutePickerBridge::rows() const {
    QVariantList list;
    for (const auto& row : presenter_.rows()) {
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromStdString(row.name)},
                                {QStringLiteral("title"), QString::fromStdString(row.title)},
                                {QStringLiteral("isDefault"), row.isDefault},
                                {QStringLiteral("enabled"), row.enabled}});
    }
    return list;
}

QString RoutePickerBridge::note() const {
    return presenter_.note() ? QString::fromStdString(*presenter_.note()) : QString();
}

void RoutePickerBridge::refresh() {
    start({});
}

void RoutePickerBridge::choose(int index) {
    // Checked before the cast, since a negative int would become a huge std::size_t.
    if (index < 0) return;
    auto name = presenter_.chosenDevice(static_cast<std::size_t>(index));
    if (!name) return;
    start([name = std::move(*name)](SoundServer& server) { server.setDefaultOutputDevice(name); });
}

void RoutePickerBridge::start(std::function<void(SoundServer&)> change) {
    const auto request = ++latestRequest_;
    ++pending_;
    emit changed();
    // The job can outlive the bridge, so it carries a guarded pointer and tests it only inside the
    // posted call. The server is kept alive by the shared_ptr copy, while main is passed as a bare
    // address and must outlive the job.
    QPointer<RoutePickerBridge> self(this);
    runBlocking_([server = server_, change = std::move(change), request, self, main = &main_] {
        Answer answer;
        // An empty function, as refresh passes, leaves only the listing to do.
        if (change) {
            try {
                change(*server);
            } catch (const SoundServerError& error) {
                answer.changeError = error;
            }
        }
        // After a change, the list shows where the route is now.
        try {
            // The listing runs even after a failed change, so an Answer can hold both a
            // changeError and devices.
            answer.devices = server->outputDevices();
        } catch (const SoundServerError& error) {
            answer.listingError = error;
        }
        main->post([self, request, answer = std::move(answer)]() mutable {
            if (self) self->apply(request, std::move(answer));
        });
    });
}

void RoutePickerBridge::apply(std::uint64_t request, Answer answer) {
    // Stale answers are counted off too, or isBusy would stay true. With two requests in flight,
    // the first answer takes pending_ from 2 to 1 and skips the presenter, and the second takes it
    // to 0.
    --pending_;
    if (request == latestRequest_) {
        if (answer.devices) presenter_.devicesListed(std::move(*answer.devices));
        else if (answer.listingError) presenter_.listingFailed(*answer.listingError);
        // Comes after the listing's outcome, so a failed change is the last thing the presenter
        // hears.
        if (answer.changeError) presenter_.changeFailed(*answer.changeError);
    }
    emit changed();
}

}  // namespace nadrel
