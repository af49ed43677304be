#include "Voice/Speech/Linux/PocketsphinxLibrary.h"

#include <dlfcn.h>

#include <sphinxbase/err.h>

namespace qm {

namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

const PocketsphinxLibrary* PocketsphinxLibrary::load() {
    static const PocketsphinxLibrary* const loaded = []() -> const PocketsphinxLibrary* {
        // Never closed: decoders of any thread may hold its state until the process ends.
        void* library = dlopen("libpocketsphinx.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static PocketsphinxLibrary functions;
        decltype(&::err_set_logfp) setLogFile = nullptr;
        PocketsphinxLibrary& f = functions;
        const bool complete =
            resolve(library, "err_set_logfp", setLogFile) && resolve(library, "cmd_ln_init", f.cmd_ln_init) &&
            resolve(library, "cmd_ln_free_r", f.cmd_ln_free_r) &&
            resolve(library, "cmd_ln_float_r", f.cmd_ln_float_r) && resolve(library, "ps_args", f.ps_args) &&
            resolve(library, "ps_init", f.ps_init) && resolve(library, "ps_free", f.ps_free) &&
            resolve(library, "ps_get_logmath", f.ps_get_logmath) &&
            resolve(library, "ps_set_search", f.ps_set_search) && resolve(library, "ps_set_lm", f.ps_set_lm) &&
            resolve(library, "ps_set_fsg", f.ps_set_fsg) && resolve(library, "ps_lookup_word", f.ps_lookup_word) &&
            resolve(library, "ps_add_word", f.ps_add_word) && resolve(library, "ps_start_utt", f.ps_start_utt) &&
            resolve(library, "ps_process_raw", f.ps_process_raw) && resolve(library, "ps_end_utt", f.ps_end_utt) &&
            resolve(library, "ps_get_hyp", f.ps_get_hyp) && resolve(library, "ps_get_in_speech", f.ps_get_in_speech) &&
            resolve(library, "ps_seg_iter", f.ps_seg_iter) && resolve(library, "ps_seg_word", f.ps_seg_word) &&
            resolve(library, "ps_seg_frames", f.ps_seg_frames) && resolve(library, "ps_seg_prob", f.ps_seg_prob) &&
            resolve(library, "ps_seg_free", f.ps_seg_free) &&
            resolve(library, "ngram_model_read", f.ngram_model_read) &&
            resolve(library, "ngram_model_set_init", f.ngram_model_set_init) &&
            resolve(library, "ngram_model_free", f.ngram_model_free) &&
            resolve(library, "jsgf_parse_string", f.jsgf_parse_string) &&
            resolve(library, "jsgf_get_public_rule", f.jsgf_get_public_rule) &&
            resolve(library, "jsgf_build_fsg", f.jsgf_build_fsg) &&
            resolve(library, "jsgf_grammar_free", f.jsgf_grammar_free) &&
            resolve(library, "fsg_model_free", f.fsg_model_free) && resolve(library, "ckd_free", f.ckd_free);
        if (!complete) return nullptr;
        setLogFile(nullptr);
        return &functions;
    }();
    return loaded;
}

}  // namespace qm
