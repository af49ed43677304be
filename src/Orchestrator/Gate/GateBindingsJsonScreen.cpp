#include "Orchestrator/Gate/GateBindingsJsonParts.h"

#include <QJsonArray>

#include "Orchestrator/Gate/GateBindingsJsonValues.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson::Parts {

namespace {

using namespace GateKeys;
using Values::put;
using Values::putFlag;
using Values::texts;

// Each integer of the visual point under its key, read and written through the one table.
struct VisualInteger {
    const QString& key;
    std::optional<qint64> BoundVisualPoint::*member;
};

const VisualInteger kVisualIntegers[] = {
    {kVisualX, &BoundVisualPoint::x},
    {kVisualY, &BoundVisualPoint::y},
    {kVisualToX, &BoundVisualPoint::toX},
    {kVisualToY, &BoundVisualPoint::toY},
    {kVisualWidth, &BoundVisualPoint::imageWidth},
    {kVisualHeight, &BoundVisualPoint::imageHeight},
    {kVisualWindowX, &BoundVisualPoint::windowX},
    {kVisualWindowY, &BoundVisualPoint::windowY},
    {kVisualWindowWidth, &BoundVisualPoint::windowWidth},
    {kVisualWindowHeight, &BoundVisualPoint::windowHeight},
};

}  // namespace

void readScreenTargets(const BoundArgs& args, GateBindings& bindings) {
    BoundVisualPoint& point = bindings.visualPoint;
    point.visual = Values::isTrue(args, kComputerControlVisual);
    point.pointerAction = Values::text(args, kPointerAction);
    point.modifiers = texts(args, kPointerModifiers);
    for (const VisualInteger& integer : kVisualIntegers) point.*integer.member = Values::integer(args, integer.key);

    bindings.keyboard = {Values::integer(args, kKeyboardPid), Values::text(args, kKeyboardApp),
                         Values::text(args, kKeyboardWindow), Values::isTrue(args, kKeyboardNamed)};
    bindings.driver = {Values::integer(args, kDriverTargetPid), Values::text(args, kDriverTargetApp),
                       Values::text(args, kDriverTargetProgram), Values::isTrue(args, kDriverTargetFrontmost)};
    bindings.menuPath = texts(args, kMenuPath);

    BoundComputerControlTask& task = bindings.task;
    task.bound = Values::isTrue(args, kComputerControlTask);
    task.token = Values::text(args, kComputerControlTaskToken);
    task.conversation = Values::text(args, kComputerControlTaskConversation);
    task.generation = Values::integer(args, kComputerControlTaskGeneration);
    task.epoch = Values::integer(args, kComputerControlTaskEpoch);

    bindings.screenGroundingCandidate = Values::isTrue(args, kScreenGroundingCandidate);
    bindings.composerSend = Values::isTrue(args, kComposerSend);
    bindings.directAppScroll = Values::isTrue(args, kDirectAppScroll);
}

void writeScreenTargets(QJsonObject& args, const GateBindings& bindings) {
    const BoundVisualPoint& point = bindings.visualPoint;
    putFlag(args, kComputerControlVisual, point.visual);
    put(args, kPointerAction, point.pointerAction);
    put(args, kPointerModifiers, point.modifiers);
    for (const VisualInteger& integer : kVisualIntegers) put(args, integer.key, point.*integer.member);

    // The router's Return embargo and the shortcut handler read these.
    put(args, kKeyboardPid, bindings.keyboard.pid);
    put(args, kKeyboardApp, bindings.keyboard.app);
    put(args, kKeyboardWindow, bindings.keyboard.window);
    putFlag(args, kKeyboardNamed, bindings.keyboard.named);
    put(args, kDriverTargetPid, bindings.driver.pid);
    put(args, kDriverTargetApp, bindings.driver.app);
    put(args, kDriverTargetProgram, bindings.driver.program);
    putFlag(args, kDriverTargetFrontmost, bindings.driver.frontmost);
    put(args, kMenuPath, bindings.menuPath);

    const BoundComputerControlTask& task = bindings.task;
    putFlag(args, kComputerControlTask, task.bound);
    put(args, kComputerControlTaskToken, task.token);
    put(args, kComputerControlTaskConversation, task.conversation);
    put(args, kComputerControlTaskGeneration, task.generation);
    put(args, kComputerControlTaskEpoch, task.epoch);

    putFlag(args, kScreenGroundingCandidate, bindings.screenGroundingCandidate);
    putFlag(args, kComposerSend, bindings.composerSend);
    putFlag(args, kDirectAppScroll, bindings.directAppScroll);
}

const QStringList& screenTargetKeys() {
    static const QStringList keys = [] {
        QStringList all{kComputerControlVisual,
                        kPointerAction,
                        kPointerModifiers,
                        kKeyboardPid,
                        kKeyboardApp,
                        kKeyboardWindow,
                        kKeyboardNamed,
                        kDriverTargetPid,
                        kDriverTargetApp,
                        kDriverTargetProgram,
                        kDriverTargetFrontmost,
                        kMenuPath,
                        kComputerControlTask,
                        kComputerControlTaskToken,
                        kComputerControlTaskConversation,
                        kComputerControlTaskGeneration,
                        kComputerControlTaskEpoch,
                        kScreenGroundingCandidate,
                        kComposerSend,
                        kDirectAppScroll};
        for (const VisualInteger& integer : kVisualIntegers) all.append(integer.key);
        return all;
    }();
    return keys;
}

}  // namespace qm::GateBindingsJson::Parts
