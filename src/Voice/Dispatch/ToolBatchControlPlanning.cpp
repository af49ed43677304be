// The middle stages of the owned task's two planning routes: the no-editor route for text
// that has no editor to go to, and the provider-control route for controls the model chose.
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/VoiceToolCalls.h"

namespace qm {

QCoro::Task<ToolBatch::Step> ToolBatch::planNoEditorControl(ToolBatchCallGate&,
                                                            std::optional<ComputerUseNoEditorSnapshot>, QString,
                                                            ToolExecutionContext) {
    co_return Step::goOn;
}

QCoro::Task<ToolBatch::Step> ToolBatch::planProviderControl(
    ToolBatchCallGate&, std::optional<ComputerControl::PlanningSnapshots::ProviderPlanning>, QString,
    ToolExecutionContext) {
    co_return Step::goOn;
}

}  // namespace qm
