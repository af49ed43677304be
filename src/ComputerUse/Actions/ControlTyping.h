#pragma once

#include <memory>
#include <optional>
#include <variant>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/BoundControl.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

class TypedTextProof;
struct VerifiedTypeBinding;

// Types one text into the one editor the gate bound from the latest snapshot, proves it
// by reading the field back, and only then presses Return, once. A draft already in a
// message box is set aside around the submission and typed back, or left alone with
// nothing sent. The text, drafts and values are never logged. Main thread.
class ControlTyping {
public:
    ControlTyping(ActionServices services, TypedTextProof& proof);

    QCoro::Task<QJsonObject> typeIntoBoundControl(QJsonObject args, ComputerControlEffectContext effect);

private:
    // What one call decided before it sends anything.
    struct Call {
        QString text;
        BoundControl bound;
        bool submit = false;
        bool replacing = false;
        bool navigationQuery = false;
        bool skipTyping = false;
        bool messagePresent = false;
        std::optional<QString> setAsideDraft;
        // The destination the call checked: the gate's, else the model's "context".
        QString destination;
        bool textSent = false;
        bool typingConfirmed = false;
    };

    // The checks before any effect; a refusal is the answer.
    std::variant<Call, QJsonObject> prepare(const QJsonObject& args) const;
    QCoro::Task<QJsonObject> deliver(Call call, ComputerControlEffectContext effect);
    QCoro::Task<QJsonObject> submit(Call call, VerifiedTypeBinding proof, ComputerControlEffectContext effect);
    QJsonObject withDraft(QJsonObject result, const Call& call, bool restored) const;

    ActionServices m_services;
    TypedTextProof& m_proof;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
