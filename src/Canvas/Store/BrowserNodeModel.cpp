#include "Canvas/Store/BrowserNodeModel.h"

namespace qm {

BrowserNodeModel::BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersNavigation,
                                   bool supportsMediaPlayback)
    : supportsAutomatedMediaPlayback(supportsMediaPlayback), defersInitialNavigation(defersNavigation) {
    if (initialURL && initialURL->isValid()) m_currentURLString = initialURL->toString(QUrl::FullyEncoded);
}

}  // namespace qm
