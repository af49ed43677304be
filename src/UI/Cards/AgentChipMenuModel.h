#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>

namespace qm {

// One choice of a chip menu. `id` is what the owner is handed (may be empty: the agent's
// default); the texts are shown as given, already made single lines by the owner.
struct AgentChipMenuItem {
    QString id;
    QString label;
    std::optional<QString> subtitle;
    // The choice asks for a confirmation: drawn in red with a warning line.
    bool danger = false;

    bool operator==(const AgentChipMenuItem&) const = default;
};

// The pick list under one of the composer's setting chips: its rows (all of them for a
// short list, the ones matching the search for a long one), the search, the custom
// entry and the footnote. It changes nothing itself: a choice or a custom value is
// signalled to the owner, which applies it and closes the menu. Main thread only.
class AgentChipMenuModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer")
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool isLong READ isLong NOTIFY changed)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY changed)
    Q_PROPERTY(double listHeight READ listHeight NOTIFY changed)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder NOTIFY changed)
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY changed)
    Q_PROPERTY(bool allowsCustom READ allowsCustom NOTIFY changed)
    Q_PROPERTY(bool showsCustomField READ showsCustomField NOTIFY changed)
    Q_PROPERTY(bool hasFootnote READ hasFootnote NOTIFY changed)
    Q_PROPERTY(QString footnoteText READ footnoteText NOTIFY changed)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY changed)
    Q_PROPERTY(QString codeFamily READ codeFamily WRITE setCodeFamily NOTIFY changed)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY changed)

public:
    enum Role { idRole = Qt::UserRole + 1, labelRole, subtitleRole, dangerRole, selectedRole };
    Q_ENUM(Role)

    // From this many items on the list is searched and scrolled; 12 is still short.
    static constexpr int longListThreshold = 13;
    static constexpr double rowHeight = 44;
    static constexpr double minimumListHeight = 48;
    static constexpr double maximumListHeight = 360;

    explicit AgentChipMenuModel(QObject* parent);

    // What the open menu holds. The search and the custom field are kept: the items of an
    // open menu change when its source does (the model list arrives).
    void setContent(QList<AgentChipMenuItem> items, QString selectedID, std::optional<QString> footnote,
                    bool allowsCustom);
    // A new opening: empty search, custom field hidden.
    void reset();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AgentChipMenuItem>& items() const { return m_items; }
    // The rows shown: every item of a short list whatever the query, the matching ones of a
    // long list.
    const QList<AgentChipMenuItem>& visibleItems() const { return m_visible; }
    QString selectedID() const { return m_selectedID; }
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    bool isLong() const { return m_items.size() >= longListThreshold; }
    int visibleCount() const { return int(m_visible.size()); }
    // Estimated from the rows, so the popover keeps its size while the user types.
    double listHeight() const;
    // Counts every item, not the visible ones.
    QString searchPlaceholder() const;
    QString noMatchText() const;
    bool allowsCustom() const { return m_allowsCustom; }
    bool showsCustomField() const { return m_showsCustomField; }
    bool hasFootnote() const { return m_footnote.has_value(); }
    // The footnote's inline Markdown as rich text for AgentMarkdownText.
    QString footnoteText() const;
    // The visible row to centre once the long list is shown; -1 for none.
    int selectedRow() const;
    QString codeFamily() const { return m_codeFamily; }
    void setCodeFamily(const QString& family);
    QColor codeBackground() const { return m_codeBackground; }
    void setCodeBackground(const QColor& colour);

    // A visible row was clicked.
    Q_INVOKABLE void choose(int row);
    // The "Custom…" row: the field takes its place for the rest of this opening.
    Q_INVOKABLE void showCustomField();
    // The custom field's text, exactly as typed (the owner trims and checks it).
    Q_INVOKABLE void submitCustom(const QString& value);

Q_SIGNALS:
    void changed();
    void chosen(const QString& id);
    void customSubmitted(const QString& value);

private:
    void refilter();

    QList<AgentChipMenuItem> m_items;
    QList<AgentChipMenuItem> m_visible;
    QString m_selectedID;
    std::optional<QString> m_footnote;
    bool m_allowsCustom = false;
    bool m_showsCustomField = false;
    QString m_query;
    QString m_codeFamily;
    QColor m_codeBackground;
};

}  // namespace qm
