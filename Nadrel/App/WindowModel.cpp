#include "Nadrel/App/WindowModel.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace nadrel {
namespace {

/// The main thread over Qt's event loop.
class AppMainExecutor final : public MainExecutor {
public:
    void post(std::function<void()> fn) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    }
    bool isCurrent() const override {
        return QCoreApplication::instance() != nullptr &&
               QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

/// The window's model until the library view model is wired in: it shows
/// the empty library and contacts nothing.
class LocalWindowModel final : public WindowModel {
public:
    MainExecutor& mainExecutor() override { return executor_; }
    void startUpdateCheck() override {}
    QObject* bridge() override { return nullptr; }
    void bootstrap() override {}
    void refresh(LibraryRefreshTrigger) override {}
    void searchTextChanged() override {}
    void tabPresentationReady() override {}
    void togglePlayPause() override {}
    std::int64_t presentationAlbumCount() const override { return 0; }
    std::int64_t presentationArtistCount() const override { return 0; }
    std::int64_t presentationCatalogRevision() const override { return 0; }

private:
    AppMainExecutor executor_;
};

}  // namespace

std::unique_ptr<WindowModel> makeWindowModel(ArtworkPresentationStore&) { return std::make_unique<LocalWindowModel>(); }

}  // namespace nadrel
