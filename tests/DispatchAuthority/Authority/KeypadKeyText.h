#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"

// Keys as short text ("1 2 + 7 ="), so a failed comparison reads like the keypad.
inline QString keypadKeyText(const qm::KeypadSequencePolicy::Key& key) {
    using Kind = qm::KeypadSequencePolicy::Key::Kind;
    switch (key.kind) {
    case Kind::digit: return QString(QLatin1Char(key.digit));
    case Kind::point: return QStringLiteral(".");
    case Kind::add: return QStringLiteral("+");
    case Kind::subtract: return QStringLiteral("-");
    case Kind::multiply: return QStringLiteral("*");
    case Kind::divide: return QStringLiteral("/");
    case Kind::equals: return QStringLiteral("=");
    case Kind::percent: return QStringLiteral("%");
    case Kind::clear: return QStringLiteral("C");
    }
    return {};
}

// Digits of one number run together ("12.5"); other keys stand apart.
inline QString keypadKeysText(const QList<qm::KeypadSequencePolicy::Key>& keys) {
    using Kind = qm::KeypadSequencePolicy::Key::Kind;
    QString text;
    bool previousInNumber = false;
    for (const auto& key : keys) {
        const bool inNumber = key.kind == Kind::digit || key.kind == Kind::point;
        if (!text.isEmpty() && !(inNumber && previousInNumber)) text += u' ';
        text += keypadKeyText(key);
        previousInNumber = inNumber;
    }
    return text;
}
