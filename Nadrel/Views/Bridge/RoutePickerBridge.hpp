#pragma once

#include "Nadrel/Presenters/RoutePickerPresenter.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/SoundServer/SoundServer.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>

namespace nadrel {

/// The output-route picker as Qt Quick sees it: the sound server's devices
/// as rows (name, title, isDefault, enabled) and the note above them, from
/// RoutePickerPresenter. Talking to the server blocks,
/// so it runs through `runBlocking` and the answer comes back on `main`; an
/// answer to an older request than the latest is dropped. Main thread only.
class RoutePickerBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool hasNote READ hasNote NOTIFY changed)
    /// An English source text the view translates.
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)

public:
    using BlockingRunner = std::function<void(std::function<void()>)>;

    RoutePickerBridge(std::shared_ptr<SoundServer> server, BlockingRunner runBlocking, MainExecutor& main,
                      QObject* parent = nullptr);
    ~RoutePickerBridge() override;

    QVariantList rows() const;
    bool hasNote() const { return presenter_.note().has_value(); }
    QString note() const;
    bool isBusy() const { return pending_ > 0; }

    /// Reads the devices again (the list is about to show).
    Q_INVOKABLE void refresh();
    /// Makes row `index`'s device the default, then reads the list again.
    Q_INVOKABLE void choose(int index);

signals:
    void changed();

private:
    struct Answer;
    /// Runs `change` (none: only the listing) and then lists the devices,
    /// off the main thread.
    void start(std::function<void(SoundServer&)> change);
    void apply(std::uint64_t request, Answer answer);

    std::shared_ptr<SoundServer> server_;
    BlockingRunner runBlocking_;
    MainExecutor& main_;
    RoutePickerPresenter presenter_;
    std::uint64_t latestRequest_ = 0;
    int pending_ = 0;
};

}  // namespace nadrel
