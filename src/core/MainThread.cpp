#include "core/MainThread.h"

#include <QMetaObject>
#include <QPointer>

namespace corvane {

PostToMain MakeQueuedPoster(QObject* context) {
  QPointer<QObject> target(context);
  return [target](Task task) {
    QObject* t = target.data();
    if (t == nullptr) return;
    QMetaObject::invokeMethod(t, std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace corvane
