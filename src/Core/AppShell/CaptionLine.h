#pragma once

#include <QString>
#include <QUuid>

namespace qm {

// One line of the captions shown while the user and the assistant speak.
struct CaptionLine {
    enum class Speaker { user, tandrel };  // the person, and the assistant

    QUuid id;
    Speaker speaker = Speaker::user;
    QString text;

    friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

}  // namespace qm
