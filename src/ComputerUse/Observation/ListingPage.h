#pragma once

#include <optional>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "ComputerUse/Observation/ComputerControlRecords.h"

// One page of a window's numbered controls as the voice model reads it: the query
// filter, the page of at most 100 lines, the truncation sign, the keys, the hints and
// the note. Pure; any thread.
namespace qm::ComputerControl::ListingPage {

inline constexpr int pageSize = 100;

struct Listing {
    QString snapshotToken;
    QString app;
    QString window;
    std::vector<Control> controls;  // all of the window's, in number order
    QStringList context;
    std::optional<QString> controlQuery;
    qint64 controlOffset = 0;
    std::optional<QString> appGuide;
    bool truncated = false;
    std::optional<QString> taskToken;
    std::optional<QString> visualUnavailableReason;
    std::optional<VisualFrame> deliveredFrame;
};

// Matches on title, value or role label, ignoring case; an absent or empty query keeps all.
std::vector<Control> matchingControls(const std::vector<Control>& controls, const std::optional<QString>& query);
QString elementLine(const Control& control);
// More than 699 elements or controls, or a tree the daemon did not finish.
bool observationTruncated(const QJsonObject& windowState, std::size_t parsedControls);
// The goal judge's text of a window: one line per control, then its context, 16,000 characters at most.
QString semanticState(const std::vector<Control>& controls, const QStringList& context);

// The complete result, completed by the outcome judge.
QJsonObject result(const Listing& listing);

}  // namespace qm::ComputerControl::ListingPage
