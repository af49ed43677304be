#include "Voice/Speech/Linux/PocketsphinxLibrary.h"

#include <dlfcn.h>

#include <sphinxbase/err.h>

#include "Foundation/Runtime/LibrarySymbols.h"

namespace qm {

const PocketsphinxLibrary* PocketsphinxLibrary::load() {
    static const PocketsphinxLibrary* const loaded = []() -> const PocketsphinxLibrary* {
        // Never closed: decoders of any thread may hold its state until the process ends.
        void* library = dlopen("libpocketsphinx.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static PocketsphinxLibrary functions;
        decltype(&::err_set_logfp) setLogFile = nullptr;
        PocketsphinxLibrary& f = functions;
        const bool complete =
            resolveSymbol(library, "err_set_logfp", setLogFile) &&
            resolveSymbol(library, "cmd_ln_init", f.cmd_ln_init) &&
            resolveSymbol(library, "cmd_ln_free_r", f.cmd_ln_free_r) &&
            resolveSymbol(library, "cmd_ln_float_r", f.cmd_ln_float_r) &&
            resolveSymbol(library, "ps_args", f.ps_args) && resolveSymbol(library, "ps_init", f.ps_init) &&
            resolveSymbol(library, "ps_free", f.ps_free) &&
            resolveSymbol(library, "ps_get_logmath", f.ps_get_logmath) &&
            resolveSymbol(library, "ps_set_search", f.ps_set_search) &&
            resolveSymbol(library, "ps_set_lm", f.ps_set_lm) && resolveSymbol(library, "ps_set_fsg", f.ps_set_fsg) &&
            resolveSymbol(library, "ps_lookup_word", f.ps_lookup_word) &&
            resolveSymbol(library, "ps_add_word", f.ps_add_word) &&
            resolveSymbol(library, "ps_start_utt", f.ps_start_utt) &&
            resolveSymbol(library, "ps_process_raw", f.ps_process_raw) &&
            resolveSymbol(library, "ps_end_utt", f.ps_end_utt) && resolveSymbol(library, "ps_get_hyp", f.ps_get_hyp) &&
            resolveSymbol(library, "ps_get_in_speech", f.ps_get_in_speech) &&
            resolveSymbol(library, "ps_seg_iter", f.ps_seg_iter) &&
            resolveSymbol(library, "ps_seg_word", f.ps_seg_word) &&
            resolveSymbol(library, "ps_seg_frames", f.ps_seg_frames) &&
            resolveSymbol(library, "ps_seg_prob", f.ps_seg_prob) &&
            resolveSymbol(library, "ps_seg_free", f.ps_seg_free) &&
            resolveSymbol(library, "ngram_model_read", f.ngram_model_read) &&
            resolveSymbol(library, "ngram_model_set_init", f.ngram_model_set_init) &&
            resolveSymbol(library, "ngram_model_free", f.ngram_model_free) &&
            resolveSymbol(library, "jsgf_parse_string", f.jsgf_parse_string) &&
            resolveSymbol(library, "jsgf_get_public_rule", f.jsgf_get_public_rule) &&
            resolveSymbol(library, "jsgf_build_fsg", f.jsgf_build_fsg) &&
            resolveSymbol(library, "jsgf_grammar_free", f.jsgf_grammar_free) &&
            resolveSymbol(library, "fsg_model_free", f.fsg_model_free) &&
            resolveSymbol(library, "ckd_free", f.ckd_free);
        if (!complete) return nullptr;
        setLogFile(nullptr);
        return &functions;
    }();
    return loaded;
}

}  // namespace qm
