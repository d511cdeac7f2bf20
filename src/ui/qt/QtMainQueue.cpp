#include "ui/qt/QtMainQueue.h"

#include <exception>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

namespace {

// An exception must not unwind through Qt's event loop.
Task guarded(Task task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught while running a main-thread task. Reason: {} Trace: {}", e.what(),
                   stackTrace());
    }
  };
}

}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {
  if (auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
  if (!task) return;
  QMetaObject::invokeMethod(context_.get(), guarded(std::move(task)), Qt::QueuedConnection);
}

void QtMainQueue::postDelayed(std::int32_t ms, Task task) {
  if (!task) return;
  // Without a delay the task keeps its place among posted tasks.
  if (ms <= 0) return post(std::move(task));
  const int delay = ms;
  auto* context = context_.get();
  // A timer belongs to the thread that starts it, so it is started on the GUI thread.
  auto start = [context, delay, task = guarded(std::move(task))]() mutable {
    QTimer::singleShot(delay, context, std::move(task));
  };
  if (QThread::currentThread() == context->thread()) {
    start();
  } else {
    QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
  }
}

}  // namespace lv
