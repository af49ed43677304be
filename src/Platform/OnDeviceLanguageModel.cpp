#include "Platform/OnDeviceLanguageModel.h"

#include "Platform/Linux/UnavailableOnDeviceLanguageModel.h"

namespace qm {

OnDeviceLanguageModel::~OnDeviceLanguageModel() = default;

OnDeviceLanguageModel& OnDeviceLanguageModel::system() {
    static UnavailableOnDeviceLanguageModel model;
    return model;
}

}  // namespace qm
