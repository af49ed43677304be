#include "Orchestrator/Authority/PayloadBoundaryTools.h"

#include "Orchestrator/Authority/WordRules.h"

namespace qm::IntentAuthority {

const QHash<QString, PayloadBoundaryEntry>& payloadBoundaryTools() {
    static const QHash<QString, PayloadBoundaryEntry> tools{
        {QStringLiteral("send_prompt"),
         {{QStringLiteral("text")},
          QStringLiteral("the exact text the user wants typed into the coding-agent terminal composer"),
          {QStringLiteral("terminal")},
          {QStringLiteral("terminal"), QStringLiteral("draft")},
          false}},
        {QStringLiteral("append_terminal_prompt"),
         {{QStringLiteral("text")},
          QStringLiteral("the exact words the user wants appended to the existing terminal draft"),
          {QStringLiteral("terminal")},
          {QStringLiteral("terminal"), QStringLiteral("draft")},
          false}},
        {QStringLiteral("play_on_spotify"),
         {{QStringLiteral("query"), QStringLiteral("title")},
          QStringLiteral("the media the user wants played on Spotify"),
          {},
          {QStringLiteral("spotify")},
          true}},
        {QStringLiteral("play_media"),
         {{QStringLiteral("query"), QStringLiteral("title")},
          QStringLiteral("the media the user wants played"),
          {},
          {QStringLiteral("youtube")},
          true}},
        {QStringLiteral("browser_fill"),
         {{QStringLiteral("text")},
          QStringLiteral("the exact text the user wants typed into the web page's input field"),
          {QStringLiteral("field")},
          {QStringLiteral("browser"), QStringLiteral("search")},
          false}},
        {QStringLiteral("type_text"),
         {{QStringLiteral("text")},
          QStringLiteral("the exact text the user wants placed into the current external app"),
          {QStringLiteral("_resolved_typing_app"), QStringLiteral("_resolved_typing_window")},
          {QStringLiteral("field")},
          false}},
        {QStringLiteral("deliver_app_prompt"),
         {{QStringLiteral("text")},
          QStringLiteral("the exact text the user wants placed into the external app"),
          {QStringLiteral("app"), QStringLiteral("name")},
          {},
          false}},
    };
    return tools;
}

bool payloadLooksContaminated(const QString& payload, const QString& utterance, const QStringList& targetTerms) {
    const QStringList payloadWords = payloadBoundaryWords(payload);
    const QStringList utteranceWords = payloadBoundaryWords(utterance);
    if (payloadWords.size() < 3 || utteranceWords.size() < 4) return false;
    if (static_cast<double>(payloadWords.size()) / static_cast<double>(utteranceWords.size()) < 0.75) return false;
    const QString spaced = u' ' + payloadWords.join(u' ') + u' ';
    for (const QString& term : targetTerms) {
        const QStringList termWords = payloadBoundaryWords(term);
        if (termWords.isEmpty()) continue;
        if (spaced.contains(u' ' + termWords.join(u' ') + u' ')) return true;
    }
    return false;
}

}  // namespace qm::IntentAuthority
