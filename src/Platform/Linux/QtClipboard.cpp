#include "Platform/Linux/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace qm {

ClipboardContents QtClipboard::read() {
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) return {};
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    ClipboardContents contents;
    if (data->hasText()) contents.text = data->text();
    contents.hasImage = data->hasImage() || data->hasFormat(QStringLiteral("image/png")) ||
                        data->hasFormat(QStringLiteral("image/tiff"));
    return contents;
}

bool QtClipboard::setText(const QString& text) {
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) return false;
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}

}  // namespace qm
