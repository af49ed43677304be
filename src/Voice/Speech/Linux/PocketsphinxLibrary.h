#pragma once

#include <pocketsphinx.h>
#include <sphinxbase/jsgf.h>

namespace qm {

// pocketsphinx's functions, from its library loaded when the first decoder starts. Linked
// into the program, it loads OpenBLAS (through its matrix routines) at every launch, and
// OpenBLAS starts its pool as it loads: one thread per core, before main can bound the count.
// Each member is the function of the same name.
struct PocketsphinxLibrary {
    decltype(&::cmd_ln_init) cmd_ln_init;
    decltype(&::cmd_ln_free_r) cmd_ln_free_r;
    decltype(&::cmd_ln_float_r) cmd_ln_float_r;
    decltype(&::ps_args) ps_args;
    decltype(&::ps_init) ps_init;
    decltype(&::ps_free) ps_free;
    decltype(&::ps_get_logmath) ps_get_logmath;
    decltype(&::ps_set_search) ps_set_search;
    decltype(&::ps_set_lm) ps_set_lm;
    decltype(&::ps_set_fsg) ps_set_fsg;
    decltype(&::ps_lookup_word) ps_lookup_word;
    decltype(&::ps_add_word) ps_add_word;
    decltype(&::ps_start_utt) ps_start_utt;
    decltype(&::ps_process_raw) ps_process_raw;
    decltype(&::ps_end_utt) ps_end_utt;
    decltype(&::ps_get_hyp) ps_get_hyp;
    decltype(&::ps_get_in_speech) ps_get_in_speech;
    decltype(&::ps_seg_iter) ps_seg_iter;
    decltype(&::ps_seg_word) ps_seg_word;
    decltype(&::ps_seg_frames) ps_seg_frames;
    decltype(&::ps_seg_prob) ps_seg_prob;
    decltype(&::ps_seg_free) ps_seg_free;
    decltype(&::ngram_model_read) ngram_model_read;
    decltype(&::ngram_model_set_init) ngram_model_set_init;
    decltype(&::ngram_model_free) ngram_model_free;
    decltype(&::jsgf_parse_string) jsgf_parse_string;
    decltype(&::jsgf_get_public_rule) jsgf_get_public_rule;
    decltype(&::jsgf_build_fsg) jsgf_build_fsg;
    decltype(&::jsgf_grammar_free) jsgf_grammar_free;
    decltype(&::fsg_model_free) fsg_model_free;
    decltype(&::ckd_free) ckd_free;

    // The library, loaded once for the whole process with its own log turned off (its log
    // file is one global that each decoder given "-logfn" opens anew and closes under the
    // others); null when it cannot be loaded or lacks a function. Any thread.
    static const PocketsphinxLibrary* load();
};

}  // namespace qm
