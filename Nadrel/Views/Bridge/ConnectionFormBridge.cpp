/*
 * Holds the typed connection fields and passes them through ConnectionFormPresenter to the
 * creator's two asynchronous actions. The header text, the error and the working flag live in the
 * presenter, the other fields here, and one changed signal covers them all. submit runs from the
 * canConnect check through beginConnect and the connect action to finishConnect, which receives
 * the outcome.
 */
#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"

namespace nadrel {
namespace {

QString connectionFormText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// A server being edited fills in the two addresses and the user name only. The password starts
// empty, and saved headers arrive later through loadHeaders.
ConnectionFormBridge::ConnectionFormBridge(Actions actions, const std::optional<NadrelServer>& server,
                                           bool canCancel, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), canCancel_(canCancel), editsServer_(server.has_value()) {
    const auto fields = ConnectionFormPresenter::initialFields(server);
    baseURL_ = connectionFormText(fields.baseURL);
    publicBaseURL_ = connectionFormText(fields.publicBaseURL);
    username_ = connectionFormText(fields.username);
}

void ConnectionFormBridge::setField(QString& field, const QString& text) {
    // Unchanged text emits nothing, so a QML field bound both ways does not keep triggering
    // itself.
    if (field == text) return;
    field = text;
    emit changed();
}

void ConnectionFormBridge::setBaseURL(const QString& text) { setField(baseURL_, text); }
void ConnectionFormBridge::setPublicBaseURL(const QString& text) { setField(publicBaseURL_, text); }
void ConnectionFormBridge::setUsername(const QString& text) { setField(username_, text); }
void ConnectionFormBridge::setPassword(const QString& text) { setField(password_, text); }

QString ConnectionFormBridge::headerText() const { return connectionFormText(presenter_.headerTextValue()); }

void ConnectionFormBridge::setHeaderText(const QString& text) {
    auto utf8 = text.toStdString();
    if (utf8 == presenter_.headerTextValue()) return;
    presenter_.setHeaderText(std::move(utf8));
    emit changed();
}

QString ConnectionFormBridge::error() const {
    return presenter_.error() ? connectionFormText(*presenter_.error()) : QString();
}

bool ConnectionFormBridge::canConnect() const {
    return ConnectionFormPresenter::canConnect(baseURL_.toStdString(), publicBaseURL_.toStdString(),
                                               username_.toStdString(), password_.toStdString(),
                                               presenter_.isWorking());
}

void ConnectionFormBridge::loadHeaders() {
    if (!actions_.loadHeaders) return;
    // The form may be destroyed before the headers arrive. The QPointer is null by then, and the
    // late answer is dropped.
    actions_.loadHeaders([self = QPointer<ConnectionFormBridge>(this)](
                             std::optional<ConnectionFormPresenter::HeaderValues> headers,
                             std::optional<std::string> failure) {
        if (!self) return;
        if (headers) {
            self->presenter_.headersLoaded(*headers);
        } else {
            self->presenter_.headersLoadFailed(failure.value_or(std::string()));
        }
        emit self->changed();
    });
}

void ConnectionFormBridge::submit() {
    if (!canConnect()) return;
    auto headers = presenter_.beginConnect();
    // Emitted before the headers are checked, so QML sees the state beginConnect left even when it
    // returns none and the flow stops.
    emit changed();
    if (!headers) return;
    // The request carries its own copies of the fields, so typing during the connect does not
    // alter it.
    Request request{baseURL_.toStdString(), publicBaseURL_.toStdString(), username_.toStdString(),
                    password_.toStdString(), std::move(*headers)};
    if (!actions_.connect) {
        presenter_.finishConnect(std::nullopt);
        emit changed();
        return;
    }
    actions_.connect(std::move(request), [self = QPointer<ConnectionFormBridge>(this)](
                                             std::optional<std::string> failure) {
        if (!self) return;
        const bool succeeded = !failure;
        self->presenter_.finishConnect(failure);
        emit self->changed();
        // A form that cannot be cancelled stays open even after a success, and a failure leaves
        // either kind open.
        if (succeeded && self->canCancel_) emit self->closeRequested();
    });
}

void ConnectionFormBridge::cancel() {
    if (canCancel_) emit closeRequested();
}

}  // namespace nadrel
