#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QThread>

namespace nadrel {

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> fn) {
    // A queued call on the context object runs on its thread; once the
    // context is destroyed Qt drops the calls still queued for it.
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace nadrel
