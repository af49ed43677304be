#pragma once

namespace qm::test {

// Points the hub cache ($HF_HUB_CACHE) of this run and every program it starts at the build
// folder's own, kept between runs, so the models the tests fetch never land in the user's cache;
// $QM_TEST_MODEL_CACHE names another. The hub's other variables stay as the machine set them.
// Call first in main, before any thread starts.
void useTheBuildsModelCache();

}  // namespace qm::test
