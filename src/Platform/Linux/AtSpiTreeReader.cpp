#include "Platform/Linux/AtSpiTreeReader.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusObjectPath>

#include "Platform/Linux/AtSpiElementPolicy.h"

namespace qm {

namespace {

namespace Policy = AtSpiElementPolicy;

// At most this many calls of a walk are in one batch, and this many batches in flight, so
// a huge window cannot flood the bus; an element's reading is up to eleven calls.
constexpr int kCallsInFlight = 256;
constexpr int kBatchesInFlight = 4;
// Elements looked at ahead of the walk for one batch, most of them already asked.
constexpr int kLookedAhead = 1024;

// A refusal leaves the reading without that part; the application gone or silent ends it.
bool endsReading(AtSpiBus::Failure failure) { return failure != AtSpiBus::Failure::refused; }

QString objectKey(const AtSpiBus::ObjectRef& object) { return object.service + object.path; }

QString fetchKey(const AtSpiBus::ObjectRef& object, bool withChildren) {
    return objectKey(object) + (withChildren ? QLatin1Char('+') : QLatin1Char('-'));
}

// The cache's items since AT-SPI 2.34: object, application, parent, index in the parent,
// child count, interfaces, name, role, description and states.
const QString kCacheItemsSignature = QStringLiteral("a((so)(so)(so)iiassusau)");

}  // namespace

bool AtSpiTreeReader::Fetch::complete() const {
    return basics && (!*basics || parts.requests.isEmpty() || partReplies);
}

QList<AtSpiBus::Request> AtSpiTreeReader::firstRequests(const ObjectRef& object, bool withChildren,
                                                        AccessibilityTreeDetail detail) {
    // What does not depend on the interfaces goes in one batch, the rest in a second.
    // Property by property: Qt 6.4 reads a missing argument on GetAll of an object
    // with a value and dies of it.
    QList<AtSpiBus::Request> first{
        {object, AtSpiNames::accessible, QStringLiteral("GetRole"), {}},
        {object, AtSpiNames::accessible, QStringLiteral("GetState"), {}},
        {object, AtSpiNames::accessible, QStringLiteral("GetInterfaces"), {}},
        AtSpiBus::Request::ofProperty(object, AtSpiNames::accessible, QStringLiteral("Name")),
    };
    // Every call is a message through the bus daemon, which a big window waits on.
    if (detail == AccessibilityTreeDetail::full)
        first.append(AtSpiBus::Request::ofProperty(object, AtSpiNames::accessible, QStringLiteral("AccessibleId")));
    if (withChildren) first.append({object, AtSpiNames::accessible, QStringLiteral("GetChildren"), {}});
    return first;
}

std::expected<AtSpiTreeReader::Basics, AtSpiBus::Failure> AtSpiTreeReader::basicsOf(const Replies& replies,
                                                                                    bool withChildren,
                                                                                    AccessibilityTreeDetail detail) {
    const auto& roleReply = replies[0];
    if (!roleReply) return std::unexpected(roleReply.error());
    if (roleReply->isEmpty()) return std::unexpected(Failure::refused);
    Basics basics;
    basics.role = roleReply->first().toUInt();
    const auto& stateReply = replies[1];
    if (!stateReply) return std::unexpected(stateReply.error());
    if (!stateReply->isEmpty()) basics.stateWords = qdbus_cast<QList<uint>>(stateReply->first());
    const auto& interfaceReply = replies[2];
    if (!interfaceReply && endsReading(interfaceReply.error())) return std::unexpected(interfaceReply.error());
    if (interfaceReply && !interfaceReply->isEmpty()) basics.interfaces = interfaceReply->first().toStringList();
    const auto name = AtSpiBus::propertyValue(replies[3]);
    if (!name && endsReading(name.error())) return std::unexpected(name.error());
    if (name) basics.name = name->toString();
    qsizetype next = 4;
    if (detail == AccessibilityTreeDetail::full) {
        const auto identifier = AtSpiBus::propertyValue(replies[next++]);
        if (!identifier && endsReading(identifier.error())) return std::unexpected(identifier.error());
        if (identifier) basics.identifier = identifier->toString();
    }
    if (withChildren) basics.children = replies[next];
    return basics;
}

AtSpiTreeReader::Parts AtSpiTreeReader::partsOf(const ObjectRef& object, const Basics& basics, const Place& place,
                                                AccessibilityTreeDetail detail) {
    // A secure element's text is never read, not even to throw away.
    const bool secure = Policy::isSecure(basics.role);
    const bool full = detail == AccessibilityTreeDetail::full;
    const bool readsText = basics.interfaces.contains(AtSpiNames::text) && !secure;
    const bool readsActions = basics.interfaces.contains(AtSpiNames::action) && full;
    const bool placed = place.toolkit.screenCoordinates || place.windowOrigin;
    const bool readsFrame = basics.interfaces.contains(AtSpiNames::component) && placed && full;
    Parts parts;
    parts.readsValue = basics.interfaces.contains(AtSpiNames::value) && !secure;
    const auto ask = [&](bool wanted, AtSpiBus::Request request) -> qsizetype {
        if (!wanted) return -1;
        parts.requests.append(std::move(request));
        return parts.requests.size() - 1;
    };
    parts.textAt = ask(readsText, {object, AtSpiNames::text, QStringLiteral("GetText"), {0, -1}});
    parts.caretAt =
        ask(readsText && full, AtSpiBus::Request::ofProperty(object, AtSpiNames::text, QStringLiteral("CaretOffset")));
    // A value is wanted only without a text; one with a text that gives none asks after.
    parts.valueAt = ask(parts.readsValue && !readsText,
                        AtSpiBus::Request::ofProperty(object, AtSpiNames::value, QStringLiteral("CurrentValue")));
    parts.actionsAt = ask(readsActions, {object, AtSpiNames::action, QStringLiteral("GetActions"), {}});
    const uint coordinates =
        place.toolkit.screenCoordinates ? AtSpiNames::screenCoordinates : AtSpiNames::windowCoordinates;
    parts.frameAt = ask(readsFrame, {object, AtSpiNames::component, QStringLiteral("GetExtents"), {coordinates}});
    // An unnamed control is told apart by its description (an icon button's tooltip).
    const bool unnamed = basics.name.value_or(QString()).trimmed().isEmpty();
    parts.descriptionAt = ask(unnamed && readsActions, AtSpiBus::Request::ofProperty(object, AtSpiNames::accessible,
                                                                                     QStringLiteral("Description")));
    return parts;
}

std::expected<AtSpiTreeReader::Reading, AtSpiBus::Failure> AtSpiTreeReader::read(const ObjectRef& object,
                                                                                 const Place& place, bool withChildren,
                                                                                 Budget& budget) {
    const auto first = m_bus.callAll(firstRequests(object, withChildren, AccessibilityTreeDetail::full), budget);
    const auto basics = basicsOf(first, withChildren, AccessibilityTreeDetail::full);
    if (!basics) return std::unexpected(basics.error());
    const Parts parts = partsOf(object, *basics, place, AccessibilityTreeDetail::full);
    const Replies partReplies = parts.requests.isEmpty() ? Replies{} : m_bus.callAll(parts.requests, budget);
    return readingOf(object, *basics, place, parts, partReplies, budget);
}

std::expected<AtSpiTreeReader::Reading, AtSpiBus::Failure> AtSpiTreeReader::readingOf(
    const ObjectRef& object, const Basics& basics, const Place& place, const Parts& parts, const Replies& partReplies,
    Budget& budget) {
    const Policy::States states(basics.stateWords);
    Reading reading;
    reading.role = basics.role;
    AccessibilityElement& element = reading.element;
    element.id = m_bus.idFor(object);
    element.parent = place.parent;
    element.pid = place.pid;
    element.multiline = states.has(Policy::State::multiLine);
    element.role = Policy::macRole({.role = basics.role,
                                    .hasEditableText = basics.interfaces.contains(AtSpiNames::editableText),
                                    .multiLine = element.multiline,
                                    .underMenuBar = place.parentRole == Policy::Role::menuBar});
    element.title = Policy::title(basics.name.value_or(QString()), std::nullopt);
    if (basics.identifier) element.identifier = *basics.identifier;
    element.enabled = Policy::isEnabled(states);
    element.focused = states.has(Policy::State::focused);
    element.hidden = Policy::isHidden(states, place.toolkit.reportsShowing || Policy::isWindow(basics.role));
    element.editable = states.has(Policy::State::editable);
    element.secure = Policy::isSecure(basics.role);
    element.valueSettable = basics.interfaces.contains(AtSpiNames::editableText);

    if (const auto failure = applyParts(object, parts, partReplies, place, element, budget))
        return std::unexpected(*failure);
    if (basics.children) {
        const auto& children = *basics.children;
        if (!children && endsReading(children.error())) return std::unexpected(children.error());
        if (children && !children->isEmpty()) reading.children = AtSpiBus::references(children->first());
    }
    if (basics.cachedChildren) reading.children = *basics.cachedChildren;
    return reading;
}

// Returns the failure that ends the reading, if one does.
std::optional<AtSpiBus::Failure> AtSpiTreeReader::applyParts(const ObjectRef& object, const Parts& parts,
                                                             const Replies& replies, const Place& place,
                                                             AccessibilityElement& element, Budget& budget) {
    if (parts.textAt >= 0) {
        const auto& text = replies[parts.textAt];
        if (!text && endsReading(text.error())) return text.error();
        if (text && !text->isEmpty()) {
            element.value = text->first().toString();
            std::expected<QVariant, Failure> caret = std::unexpected(Failure::refused);
            if (parts.caretAt >= 0) caret = AtSpiBus::propertyValue(replies[parts.caretAt]);
            if (!caret && endsReading(caret.error())) return caret.error();
            if (caret && caret->toInt() >= 0)
                element.caret = place.toolkit.utf16Offsets ? std::min<int>(caret->toInt(), int(element.value->size()))
                                                           : Policy::utf16Offset(*element.value, caret->toInt());
        }
    }
    if (parts.readsValue && !element.value) {
        const auto value = parts.valueAt >= 0
                               ? AtSpiBus::propertyValue(replies[parts.valueAt])
                               : m_bus.property(object, AtSpiNames::value, QStringLiteral("CurrentValue"), budget);
        if (!value && endsReading(value.error())) return value.error();
        if (value) element.value = QString::number(value->toDouble());
    }
    if (parts.actionsAt >= 0) {
        const auto& actions = replies[parts.actionsAt];
        if (!actions && endsReading(actions.error())) return actions.error();
        if (actions) element.pressable = Policy::pressActionIndex(AtSpiBus::actionNames(*actions)).has_value();
    }
    if (parts.descriptionAt >= 0) {
        const auto description = AtSpiBus::propertyValue(replies[parts.descriptionAt]);
        if (!description && endsReading(description.error())) return description.error();
        if (description) element.description = description->toString().simplified();
    }
    if (parts.identifierAt >= 0) {
        const auto identifier = AtSpiBus::propertyValue(replies[parts.identifierAt]);
        if (!identifier && endsReading(identifier.error())) return identifier.error();
        if (identifier) element.identifier = identifier->toString();
    }
    if (parts.frameAt >= 0) {
        const auto& extents = replies[parts.frameAt];
        if (!extents && endsReading(extents.error())) return extents.error();
        if (extents) {
            element.frame = AtSpiBus::rectangle(*extents);
            if (element.frame && !place.toolkit.screenCoordinates) element.frame->translate(*place.windowOrigin);
        }
    }
    return std::nullopt;
}

std::expected<AccessibilityElement, AtSpiBus::Failure> AtSpiTreeReader::walk(const ObjectRef& root, const Place& place,
                                                                             AccessibilityTreeLimits limits,
                                                                             Budget& budget) {
    m_lastWalk = {};
    m_inFlight.clear();
    m_fetches.clear();
    prefetchFromCache(root, place, limits, budget);
    int visited = 0;
    QSet<QString> seen;
    // Depth first: the last pending element is the next one read, and an element's
    // children are read before its later siblings.
    QList<Pending> pending{{root, 0}};
    QList<Open> open;
    std::optional<AccessibilityElement> tree;
    while (!pending.isEmpty()) {
        const Pending next = pending.takeLast();
        while (open.size() > next.depth) tree = close(open);
        if (visited >= limits.maxNodes) {
            if (next.depth > 0) m_lastWalk.whole = false;
            break;
        }
        if (seen.contains(objectKey(next.object))) continue;
        ++visited;
        seen.insert(objectKey(next.object));
        if (next.depth >= limits.maxDepth) m_lastWalk.whole = false;
        const Fetch fetch = fetched(next, pending, limits.maxNodes - visited, seen, place, limits, budget);
        Place here = place;
        if (!open.isEmpty()) {
            here.parent = open.last().reading.element.id;
            here.parentRole = open.last().reading.role;
        }
        std::expected<Reading, Failure> reading = std::unexpected(Failure::gone);
        if (*fetch.basics)
            reading = readingOf(next.object, **fetch.basics, here, fetch.parts, fetch.partReplies.value_or(Replies{}),
                                budget);
        else
            reading = std::unexpected(fetch.basics->error());
        if (!reading) {
            m_lastWalk.whole = false;
            if (next.depth == 0) {
                m_inFlight.clear();
                m_fetches.clear();
                return std::unexpected(reading.error());
            }
            continue;
        }
        if (reading->role == Policy::Role::menuBar && m_lastWalk.firstMenuBar == 0)
            m_lastWalk.firstMenuBar = reading->element.id;
        for (qsizetype i = reading->children.size() - 1; i >= 0; --i)
            pending.append({reading->children.at(i), next.depth + 1});
        open.append({.reading = std::move(*reading)});
    }
    m_inFlight.clear();  // what was asked past a limit is not wanted
    m_fetches.clear();
    // What a window that stopped answering left unread is not a smaller window.
    if (budget.stalled()) return std::unexpected(Failure::timeout);
    while (!open.isEmpty()) tree = close(open);
    if (!tree) return std::unexpected(Failure::gone);
    return std::move(*tree);
}

std::optional<QHash<QString, AtSpiTreeReader::CachedItem>> AtSpiTreeReader::cachedItems(const QString& service,
                                                                                        Budget& budget) {
    if (m_withoutCache.contains(service) || budget.nextTimeoutMs() <= 0) return std::nullopt;
    const ObjectRef cache{service, QStringLiteral("/org/a11y/atspi/cache")};
    // A budget of its own, within the walk's: a cache too big to give in time leaves the walk
    // what it had, and that application is read element by element from then on.
    Budget own(std::chrono::milliseconds(std::min(AtSpiBus::callTimeoutMs, budget.nextTimeoutMs())));
    const auto reply = m_bus.call(cache, QStringLiteral("org.a11y.atspi.Cache"), QStringLiteral("GetItems"), {}, own);
    const bool readable = reply && !reply->isEmpty() && reply->first().canConvert<QDBusArgument>() &&
                          reply->first().value<QDBusArgument>().currentSignature() == kCacheItemsSignature;
    if (!readable) {
        m_withoutCache.insert(service);
        return std::nullopt;
    }
    struct Placed {
        int index = 0;
        ObjectRef object;
    };
    QHash<QString, CachedItem> items;
    QHash<QString, QList<Placed>> childrenOf;
    const QDBusArgument argument = reply->first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        CachedItem item;
        int index = 0;
        QString description;
        argument.beginStructure();
        const ObjectRef object = ObjectRef::read(argument);
        (void)ObjectRef::read(argument);  // the application, which the walk knows
        const ObjectRef parent = ObjectRef::read(argument);
        QString name;
        argument >> index >> item.childCount >> item.basics.interfaces >> name >> item.basics.role >> description >>
            item.basics.stateWords;
        argument.endStructure();
        item.basics.name = name;
        item.basics.cachedChildren = QList<ObjectRef>{};
        if (!parent.isNull()) childrenOf[objectKey(parent)].append({index, object});
        items.insert(objectKey(object), std::move(item));
    }
    argument.endArray();
    if (items.isEmpty()) {
        m_withoutCache.insert(service);
        return std::nullopt;
    }
    for (auto it = childrenOf.begin(); it != childrenOf.end(); ++it) {
        const auto item = items.find(it.key());
        if (item == items.end()) continue;
        std::ranges::sort(*it, {}, &Placed::index);
        QList<ObjectRef> children;
        for (const Placed& child : *it) children.append(child.object);
        item->basics.cachedChildren = std::move(children);
    }
    return items;
}

void AtSpiTreeReader::prefetchFromCache(const ObjectRef& root, const Place& place, AccessibilityTreeLimits limits,
                                        Budget& budget) {
    // A read of the window alone or its first level costs less element by element than the
    // whole cache.
    if (limits.maxDepth < 2) return;
    const std::optional<QHash<QString, CachedItem>> items = cachedItems(root.service, budget);
    if (!items) return;
    // The walk's own order and limits: depth first, children in their order.
    struct Step {
        ObjectRef object;
        int depth = 0;
    };
    QList<Step> pending{{root, 0}};
    QSet<QString> visited;
    QList<std::pair<QString, Fetch>> filled;
    while (!pending.isEmpty() && visited.size() < limits.maxNodes) {
        const Step next = pending.takeLast();
        if (visited.contains(objectKey(next.object))) continue;
        visited.insert(objectKey(next.object));
        const auto item = items->constFind(objectKey(next.object));
        // What the cache lacks, or lists only some of the children of, is read as without it.
        if (item == items->cend() || item->basics.cachedChildren->size() != item->childCount) continue;
        const bool withChildren = next.depth < limits.maxDepth;
        Fetch fetch;
        Basics basics = item->basics;
        if (!withChildren) basics.cachedChildren.reset();
        fetch.parts = partsOf(next.object, basics, place, limits.detail);
        if (limits.detail == AccessibilityTreeDetail::full) {
            fetch.parts.identifierAt = fetch.parts.requests.size();
            fetch.parts.requests.append(
                AtSpiBus::Request::ofProperty(next.object, AtSpiNames::accessible, QStringLiteral("AccessibleId")));
        }
        if (withChildren) {
            fetch.children = *basics.cachedChildren;
            for (qsizetype i = fetch.children.size() - 1; i >= 0; --i)
                pending.append({fetch.children.at(i), next.depth + 1});
        }
        fetch.basics = std::move(basics);
        filled.append({fetchKey(next.object, withChildren), std::move(fetch)});
    }
    // Nothing of one element waits on another's: the rest of every reading is asked in
    // batches of the bounded size.
    for (qsizetype from = 0; from < filled.size();) {
        QList<AtSpiBus::Request> requests;
        qsizetype to = from;
        while (to < filled.size() &&
               (requests.isEmpty() || requests.size() + filled[to].second.parts.requests.size() <= kCallsInFlight))
            requests.append(filled[to++].second.parts.requests);
        const Replies replies = m_bus.callAll(requests, budget);
        qsizetype at = 0;
        for (qsizetype i = from; i < to; ++i) {
            Fetch& fetch = filled[i].second;
            fetch.partReplies = replies.mid(at, fetch.parts.requests.size());
            at += fetch.parts.requests.size();
            m_fetches.insert(filled[i].first, std::move(fetch));
        }
        from = to;
    }
}

std::optional<AccessibilityElement> AtSpiTreeReader::close(QList<Open>& open) {
    Open done = open.takeLast();
    AccessibilityElement& element = done.reading.element;
    if (done.labels == 1) element.title = Policy::title(element.title, done.label);
    if (open.isEmpty()) return std::move(element);
    Open& parent = open.last();
    if (done.reading.role == Policy::Role::label && ++parent.labels == 1) parent.label = element.title;
    parent.reading.element.children.push_back(std::move(element));
    return std::nullopt;
}

AtSpiTreeReader::Fetch AtSpiTreeReader::fetched(const Pending& wanted, const QList<Pending>& pending, int allowance,
                                                const QSet<QString>& seen, const Place& place,
                                                AccessibilityTreeLimits limits, Budget& budget) {
    const QString key = fetchKey(wanted.object, wanted.depth < limits.maxDepth);
    const auto topUp = [&] {
        while (m_inFlight.size() < kBatchesInFlight && sendAhead(wanted, pending, allowance, seen, limits, budget)) {}
    };
    while (!m_fetches.value(key).complete()) {
        topUp();
        if (m_inFlight.isEmpty()) {  // not reached: what is incomplete and not in flight is sent
            m_fetches[key].basics = std::unexpected(Failure::gone);
            break;
        }
        receiveOldest(place, limits, budget);
        // The application answers the next batches while the walk reads this one's replies.
        topUp();
    }
    return m_fetches.take(key);
}

bool AtSpiTreeReader::sendAhead(const Pending& wanted, const QList<Pending>& pending, int allowance,
                                const QSet<QString>& seen, AccessibilityTreeLimits limits, Budget& budget) {
    QList<AtSpiBus::Request> requests;
    QList<Asked> asked;
    const auto ask = [&](const Pending& element) {
        const bool withChildren = element.depth < limits.maxDepth;
        const QString key = fetchKey(element.object, withChildren);
        Fetch& fetch = m_fetches[key];
        if (fetch.complete() || fetch.asked) return;
        const bool first = !fetch.basics;
        const QList<AtSpiBus::Request> more =
            first ? firstRequests(element.object, withChildren, limits.detail) : fetch.parts.requests;
        if (!asked.isEmpty() && requests.size() + more.size() > kCallsInFlight) return;
        fetch.asked = true;
        asked.append({key, element.object, withChildren, first, requests.size(), more.size()});
        requests.append(more);
    };
    // The walk's order ahead of it: what is pending, with the children of those whose
    // first batch is in put before their later siblings, as the walk will read them.
    QList<Pending> ahead;
    QSet<QString> looked;
    qsizetype below = pending.size();
    const auto expand = [&](const Pending& element) {
        const auto fetch = m_fetches.constFind(fetchKey(element.object, element.depth < limits.maxDepth));
        if (fetch == m_fetches.cend()) return;
        for (qsizetype i = fetch->children.size() - 1; i >= 0; --i)
            ahead.append({fetch->children.at(i), element.depth + 1});
    };
    ask(wanted);
    expand(wanted);
    looked.insert(objectKey(wanted.object));
    for (int scanned = 0; allowance > 0 && requests.size() < kCallsInFlight && scanned < kLookedAhead; ++scanned) {
        Pending next;
        if (!ahead.isEmpty())
            next = ahead.takeLast();
        else if (below > 0)
            next = pending.at(--below);
        else
            break;
        const QString key = objectKey(next.object);
        if (seen.contains(key) || looked.contains(key)) continue;
        looked.insert(key);
        --allowance;
        ask(next);
        expand(next);
    }
    if (asked.isEmpty()) return false;
    m_inFlight.append({m_bus.send(requests, budget), std::move(asked)});
    return true;
}

void AtSpiTreeReader::receiveOldest(const Place& place, AccessibilityTreeLimits limits, Budget& budget) {
    InFlight oldest = m_inFlight.takeFirst();
    const Replies replies = m_bus.collect(oldest.batch, budget);
    for (const Asked& one : oldest.asked) {
        Fetch& fetch = m_fetches[one.key];
        fetch.asked = false;
        const Replies mine = replies.mid(one.from, one.count);
        if (!one.first) {
            fetch.partReplies = mine;
            continue;
        }
        fetch.basics = basicsOf(mine, one.withChildren, limits.detail);
        if (!*fetch.basics) continue;
        fetch.parts = partsOf(one.object, **fetch.basics, place, limits.detail);
        if (const auto& children = (*fetch.basics)->children; children && *children && !(*children)->isEmpty())
            fetch.children = AtSpiBus::references((*children)->first());
    }
}

}  // namespace qm
