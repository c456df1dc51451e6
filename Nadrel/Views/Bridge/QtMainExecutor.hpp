#pragma once

#include "Platform/Concurrency/MainExecutor.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

namespace nadrel {

/// The main thread as the Qt event loop runs it: posted work runs as a
/// queued call on the thread that created the executor (the GUI thread).
/// It must outlive everything that posts to it; work still queued when
/// it is destroyed is dropped.
class QtMainExecutor final : public MainExecutor {
public:
    /// Create on the thread that runs the event loop.
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> fn) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<QObject> context_;
};

}  // namespace nadrel
