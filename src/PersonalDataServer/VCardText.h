#pragma once

#include <string_view>

#include <QString>
#include <QStringList>

namespace qm {

// What a contact's vCard 3.0 text holds of its id, name, numbers and addresses, read from
// the text itself: the client library's own parse allocates for every line, which costs
// seconds for a card of tens of thousands of numbers. Past `kept` of each, numbers and
// addresses are only counted. Empty values are left out.
struct VCardFields {
    QString uid;
    QString name;
    QStringList phones;
    QStringList emails;
    qsizetype phonesLeftOut = 0;
    qsizetype emailsLeftOut = 0;

    friend bool operator==(const VCardFields&, const VCardFields&) = default;
};

VCardFields readVCardFields(std::string_view text, qsizetype kept);

}  // namespace qm
