#pragma once

#include <QLabel>
#include <QString>

class QAccessibleInterface;

// A link of a result row: its accessible name is the text it shows, its accessible role a
// link, and its accessible text the address it points to, as a web view exposes a link.
class ResultLink final : public QLabel {
    Q_OBJECT

public:
    ResultLink(const QString& text, QString address, QWidget* parent);
    const QString& address() const { return m_address; }

    // Installed once: gives every ResultLink its accessible form.
    static QAccessibleInterface* accessibleFactory(const QString& className, QObject* object);

private:
    QString m_address;
};
