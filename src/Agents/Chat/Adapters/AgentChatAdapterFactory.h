#pragma once

#include <memory>

namespace qm {

class AgentChatAdapter;
class Clock;
class ImageCodec;
struct AgentChatLaunchContext;

// The one place that knows which adapter speaks for which agent. Main thread.
namespace AgentChatAdapterFactory {

// A new adapter for the context's agent, given its own copy of the context and not
// started; none for the plain shell, which has no native chat. `clock` outlives the
// adapter; `images` makes the inline images of Claude Code's attachments.
std::shared_ptr<AgentChatAdapter> make(const AgentChatLaunchContext& context, Clock& clock,
                                       std::shared_ptr<ImageCodec> images);

}  // namespace AgentChatAdapterFactory

}  // namespace qm
