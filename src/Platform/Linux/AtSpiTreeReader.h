#pragma once

#include <expected>
#include <optional>

#include <QHash>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Platform/AccessibilityClient.h"
#include "Platform/Linux/AtSpiBus.h"

namespace qm {

// Reads elements over the accessibility bus, alone or as a tree. A walk keeps the calls
// of the elements it will want next in flight together (a bounded number at once), in
// the order it wants them, so a window of thousands of elements costs a few dozen round
// trips rather than two per element; the next batch is sent before the replies of the
// last are read, so the application is never left waiting on us. What it gives is what
// reading element by element gives. A toolkit that keeps its tree in the AT-SPI cache (GTK 4) gives every element's
// role, states, interfaces, name and children in one call: the walk takes those from it
// and asks only for the rest, all at once, instead of level after level; an element whose
// cached children are not all there is read as without the cache. Runs on the
// accessibility client's worker thread, as its bus does.
class AtSpiTreeReader {
public:
    using ObjectRef = AtSpiBus::ObjectRef;
    using Failure = AtSpiBus::Failure;
    using Budget = AtSpiBus::Budget;

    // Where an element sits, for the parts of its reading that depend on it.
    struct Place {
        qint64 pid = 0;
        AccessibilityElementId parent = 0;
        uint parentRole = 0;
        AtSpiBus::Toolkit toolkit;
        // Where the window sits on the screen, for a toolkit whose extents are relative to it.
        std::optional<QPoint> windowOrigin;
    };

    struct Reading {
        AccessibilityElement element;
        uint role = 0;
        QList<ObjectRef> children;
    };

    // What the last walk found out beyond its tree.
    struct WalkNotes {
        bool whole = true;                        // nothing was cut off by the limits or left unread
        AccessibilityElementId firstMenuBar = 0;  // depth first, the window itself included
    };

    explicit AtSpiTreeReader(AtSpiBus& bus) : m_bus(bus) {}

    std::expected<Reading, Failure> read(const ObjectRef& object, const Place& place, bool withChildren,
                                         Budget& budget);
    // Depth first within the limits; an element that cannot be read is left out, but a
    // window that stops answering ends the walk with a time-out.
    std::expected<AccessibilityElement, Failure> walk(const ObjectRef& root, const Place& place,
                                                      AccessibilityTreeLimits limits, Budget& budget);
    const WalkNotes& lastWalk() const { return m_lastWalk; }

private:
    using Replies = QList<std::expected<QVariantList, Failure>>;

    // What the first batch says, before the element is given an id.
    struct Basics {
        uint role = 0;
        QList<uint> stateWords;
        QStringList interfaces;
        std::optional<QString> name;
        std::optional<QString> identifier;
        std::optional<std::expected<QVariantList, Failure>> children;  // when asked
        // Taken from the toolkit's cache, which gives the children but no identifier.
        std::optional<QList<ObjectRef>> cachedChildren;
    };
    // The second batch: text, value, actions and frame, each from the interface that has it.
    struct Parts {
        QList<AtSpiBus::Request> requests;
        qsizetype textAt = -1;
        qsizetype caretAt = -1;
        qsizetype valueAt = -1;
        qsizetype actionsAt = -1;
        qsizetype frameAt = -1;
        qsizetype descriptionAt = -1;
        qsizetype identifierAt = -1;  // asked with the parts when the cache gave the basics
        bool readsValue = false;
    };
    // One element's replies as a walk gathers them ahead of reading it.
    struct Fetch {
        std::optional<std::expected<Basics, Failure>> basics;
        Parts parts;
        std::optional<Replies> partReplies;
        QList<ObjectRef> children;  // as the first batch gave them, to ask for ahead of the walk
        bool asked = false;         // its next calls are in flight
        bool complete() const;
    };
    struct Pending {
        ObjectRef object;
        int depth = 0;
    };
    // An element of the walk whose children are still being read.
    struct Open {
        Reading reading;
        int labels = 0;
        std::optional<QString> label;
    };

    static QList<AtSpiBus::Request> firstRequests(const ObjectRef& object, bool withChildren,
                                                  AccessibilityTreeDetail detail);
    static std::expected<Basics, Failure> basicsOf(const Replies& replies, bool withChildren,
                                                   AccessibilityTreeDetail detail);
    static Parts partsOf(const ObjectRef& object, const Basics& basics, const Place& place,
                         AccessibilityTreeDetail detail);
    std::expected<Reading, Failure> readingOf(const ObjectRef& object, const Basics& basics, const Place& place,
                                              const Parts& parts, const Replies& partReplies, Budget& budget);
    std::optional<Failure> applyParts(const ObjectRef& object, const Parts& parts, const Replies& replies,
                                      const Place& place, AccessibilityElement& element, Budget& budget);

    // Whose replies a batch in flight holds, and where.
    struct Asked {
        QString key;
        ObjectRef object;
        bool withChildren = false;
        bool first = false;
        qsizetype from = 0;
        qsizetype count = 0;
    };
    struct InFlight {
        AtSpiBus::Batch batch;
        QList<Asked> asked;
    };

    // The wanted element's fetch, complete: asked together with what the walk wants next.
    Fetch fetched(const Pending& wanted, const QList<Pending>& pending, int allowance, const QSet<QString>& seen,
                  const Place& place, AccessibilityTreeLimits limits, Budget& budget);
    // Sends the next calls of the wanted element and of those the walk reads after it, none
    // already in flight; false when there was nothing to send.
    bool sendAhead(const Pending& wanted, const QList<Pending>& pending, int allowance, const QSet<QString>& seen,
                   AccessibilityTreeLimits limits, Budget& budget);
    // Waits for the oldest batch in flight and files its replies.
    void receiveOldest(const Place& place, AccessibilityTreeLimits limits, Budget& budget);
    // Ends the innermost open element: its single label child names it, and it joins its parent.
    std::optional<AccessibilityElement> close(QList<Open>& open);
    // Fills the fetches of the walk from `root` with what the application's cache holds and
    // the rest of each element's reading; nothing when it keeps no cache this can use.
    void prefetchFromCache(const ObjectRef& root, const Place& place, AccessibilityTreeLimits limits, Budget& budget);

    // One element as the cache lists it.
    struct CachedItem {
        Basics basics;
        int childCount = 0;
    };
    // The application's cached elements by object; none when it has no usable cache.
    std::optional<QHash<QString, CachedItem>> cachedItems(const QString& service, Budget& budget);

    AtSpiBus& m_bus;
    WalkNotes m_lastWalk;
    QHash<QString, Fetch> m_fetches;  // by object and whether its children are asked
    QList<InFlight> m_inFlight;       // oldest first
    QSet<QString> m_withoutCache;     // services whose cache gave nothing this can use
};

}  // namespace qm
