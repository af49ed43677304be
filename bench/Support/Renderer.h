#pragma once

namespace qm::bench {

// The renderer a drawing benchmark is asked for: QM_BENCH_BACKEND=gl, OpenGL (Qt Quick's
// default, Mesa's llvmpipe here); anything else, the software renderer.
bool openGLAsked();

// Before the application is made: sets Qt Quick's graphics API to the renderer asked for and
// names it in the benchmark's context. The offscreen platform has no OpenGL here, and Qt there
// quietly draws with the software renderer, so OpenGL asked for on it draws on a private Xvfb
// this process starts (and stops as it ends). False, said on standard error, when it cannot.
bool chooseRenderer();

// Once the application is made: each Qt Quick window, as it is exposed, must draw with the
// renderer asked for; one that does not ends the run with an error naming the one it drew with,
// so that no figure of one renderer is reported as another's.
void checkRenderer();

}  // namespace qm::bench
