#pragma once

#include <QJsonObject>
#include <QString>

// The fixed results for computer-control calls that must not run, and the progress
// tests a computer-use workflow counts its steps with. Pure.
namespace qm::ComputerUseWorkflowStallPolicy {

// The workflow already stopped for want of verified progress.
const QJsonObject& stoppedToolResult();
// The user's newer words superseded the workflow.
const QJsonObject& supersededByUserToolResult();

// Opening an app that was already frontmost changed nothing.
bool isNoOpRelaunch(const QString& toolName, const QJsonObject& result);
bool effectVerified(const QString& toolName, const QJsonObject& result);
// Consecutive failed observations: a succeeded observation or a verified effect resets it.
int nextFailedObservationCount(int current, const QString& toolName, const QJsonObject& result);

}  // namespace qm::ComputerUseWorkflowStallPolicy
