#include "Remote/Host/RemoteServerQueue.h"

#include <QObject>

namespace qm {

RemoteServerQueue::RemoteServerQueue() : m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>()) {
    m_thread->setObjectName(QStringLiteral("app.quillmere.remote-server"));
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

RemoteServerQueue::~RemoteServerQueue() {
    if (isCurrent()) {
        // The last holder let go in one of the queue's own jobs: the thread cannot
        // wait for itself, so it ends once this job returns and cleans up after.
        QThread* thread = m_thread.release();
        QObject* context = m_context.release();
        QObject::connect(
            thread, &QThread::finished, context,
            [context, thread] {
                delete context;
                thread->deleteLater();
            },
            Qt::DirectConnection);
        thread->quit();
        return;
    }
    // Quitting is itself a job behind those already posted.
    QMetaObject::invokeMethod(
        m_context.get(), [thread = m_thread.get()] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    m_context.reset();
}

void RemoteServerQueue::post(std::function<void()> job) const {
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::QueuedConnection);
}

void RemoteServerQueue::runAndWait(std::function<void()> job) const {
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::BlockingQueuedConnection);
}

}  // namespace qm
