#include "ResultLink.h"

#include <QAccessibleWidget>

namespace {

class AccessibleResultLink final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleResultLink(ResultLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) return link()->text();
        return QAccessibleWidget::text(type);
    }

    // The text interface carries the address.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return link()->address().mid(start, end - start); }
    int characterCount() const override { return int(link()->address().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

private:
    ResultLink* link() const { return static_cast<ResultLink*>(widget()); }
};

}  // namespace

ResultLink::ResultLink(const QString& text, QString address, QWidget* parent)
    : QLabel(text, parent), m_address(std::move(address)) {}

QAccessibleInterface* ResultLink::accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ResultLink") && object && object->isWidgetType())
        return new AccessibleResultLink(static_cast<ResultLink*>(object));
    return nullptr;
}
