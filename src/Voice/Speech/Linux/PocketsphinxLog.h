#pragma once

namespace qm::PocketsphinxLog {

// Turns pocketsphinx's own log off for the whole process, once, before any decoder starts.
// Its log file is one global that each decoder given "-logfn" opens anew and closes under
// the others: decoders starting on two threads at once wrote to a file already closed.
void silence();

}  // namespace qm::PocketsphinxLog
