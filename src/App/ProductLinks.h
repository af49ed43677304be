#pragma once

#include <QUrl>

namespace qm::ProductLinks {

// Where onboarding sends the user to create a key.
inline const QUrl geminiAPIKeyGuide{QStringLiteral("https://ai.google.dev/gemini-api/docs/api-key")};

}  // namespace qm::ProductLinks
