#pragma once

namespace qm {

class Orchestrator;
struct GateCall;

// The gate's media stages: a play on the very next turn bound to the request last
// authorised, the catalog identities read from the user's own words, and the record of
// each authorised request. None ends a call. Main thread only.
struct MediaGateStages {
    static void bindRetry(Orchestrator& gate, GateCall& call);
    static void bindCatalogIdentities(Orchestrator& gate, GateCall& call);
    // At the durable execution boundary.
    static void recordAuthorizedIntent(Orchestrator& gate, const GateCall& call);
};

}  // namespace qm
