#include "UI/Chat/QuestionCardModel.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QDesktopServices>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Foundation/Runtime/Logging.h"
#include "UI/Chat/AgentChatRowListModel.h"

namespace qm {

QM_LOGGING_CATEGORY(lcQuestionCard, "agent-chat")

namespace {

// The page to open first, only when the address parses and leads to the web: any other
// scheme (a file, a script) would be the agent acting on the user's machine.
QUrl webPage(const std::optional<QString>& address) {
    if (!address) return {};
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid()) return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return {};
    return url;
}

bool asksForJson(const QString& type) {
    return type == QLatin1String("object") || type == QLatin1String("array") || type == QLatin1String("json");
}

QString placeholder(const AgentChatQuestionField& field) {
    if (!field.secret && asksForJson(field.type)) return QuestionCardModel::tr("JSON response");
    return QuestionCardModel::tr("Your answer");
}

// Overwrites the answers' characters before letting go of them, so a secret does not
// linger in freed memory held only by the card.
void wipe(AgentChatQuestionPolicy::Answers& answers) {
    for (QStringList& values : answers) {
        for (QString& value : values) {
            if (!value.isDetached()) continue;
            value.fill(QChar(u'\0'));
        }
    }
    answers.clear();
}

}  // namespace

QuestionCardModel::QuestionCardModel(AgentChatSession& session, AgentChatQuestionRequest request,
                                     std::uint64_t generation, QObject* parent)
    : QObject(parent),
      m_session(&session),
      m_request(std::move(request)),
      m_generation(generation),
      m_page(webPage(m_request.url)),
      m_fields(new AgentChatRowListModel(
          {"fieldID", "title", "detail", "showsDetail", "options", "showsInput", "masked", "placeholder", "text"},
          this)) {
    for (qsizetype i = 0; i < m_request.fields.size(); ++i)
        m_options.append(
            new AgentChatRowListModel({"optionID", "label", "detail", "showsDetail", "selected", "symbol"}, this));
    refresh();
}

QuestionCardModel::~QuestionCardModel() {
    // The rows hold copies of the typed text: let them go first so the wipe reaches it.
    m_fields->update({});
    wipe(m_answers);
}

QString QuestionCardModel::keyFor(std::uint64_t generation, const QString& requestID) {
    return QString::number(generation) + u'-' + requestID;
}

QString QuestionCardModel::primaryCaption() const {
    // A page step asks for "Continue" even when the page cannot be opened from here.
    return m_request.url ? tr("Continue") : tr("Send answer");
}

void QuestionCardModel::pick(const QString& fieldID, const QString& optionID) {
    const auto field = std::ranges::find(m_request.fields, fieldID, &AgentChatQuestionField::id);
    if (field == m_request.fields.cend() ||
        std::ranges::find(field->options, optionID, &AgentChatQuestionField::Option::id) == field->options.cend())
        return;
    if (!field->multiple) {
        m_answers.insert(fieldID, {optionID});
    } else {
        QStringList picked = m_answers.value(fieldID);
        if (picked.contains(optionID))
            picked.removeAll(optionID);
        else
            picked.append(optionID);
        m_answers.insert(fieldID, picked);
    }
    refresh();
}

void QuestionCardModel::setText(const QString& fieldID, const QString& text) {
    if (std::ranges::find(m_request.fields, fieldID, &AgentChatQuestionField::id) == m_request.fields.cend()) return;
    const QStringList given = m_answers.value(fieldID);
    if (given.size() == 1 && given.first() == text) return;
    m_answers.insert(fieldID, {text});
    refresh();
}

bool QuestionCardModel::submit(bool cancelled) {
    if (const auto checked = AgentChatQuestionPolicy::response(m_request, m_answers, cancelled); !checked) {
        setError(AgentChatQuestionPolicy::describe(checked.error()));
        return false;
    }
    // Answers typed during one run never reach a later one, even for a question of the same id.
    bool sent = false;
    if (m_session && m_session->questionGeneration() == m_generation && m_session->adapter()) {
        const QList<AgentChatQuestionRequest>& pending = m_session->pendingQuestions();
        const auto current = std::ranges::find(pending, m_request.id, &AgentChatQuestionRequest::id);
        if (current != pending.cend()) {
            // The session's copy, not the card's: the one the agent is waiting on.
            const AgentChatQuestionRequest asked = *current;
            QHash<QString, QStringList> answers;
            for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) answers.insert(it.key(), it.value());
            sent = m_session->respond(asked, answers, cancelled);
        }
    }
    qCInfo(lcQuestionCard, "question card submit fields=%lld cancelled=%d sent=%d",
           static_cast<long long>(m_answers.size()), int(cancelled), int(sent));
    if (!sent)
        setError(tr("This request changed or the agent disconnected. Read the current request before retrying."));
    return sent;
}

void QuestionCardModel::openPage() const {
    if (!m_page.isEmpty()) QDesktopServices::openUrl(m_page);
}

void QuestionCardModel::setError(const QString& error) {
    if (m_error == error) return;
    m_error = error;
    Q_EMIT errorChanged();
}

void QuestionCardModel::refresh() {
    QList<AgentChatRowListModel::Row> fieldRows;
    for (qsizetype i = 0; i < m_request.fields.size(); ++i) {
        const AgentChatQuestionField& field = m_request.fields[i];
        const QStringList given = m_answers.value(field.id);
        QList<AgentChatRowListModel::Row> optionRows;
        for (qsizetype j = 0; j < field.options.size(); ++j) {
            const AgentChatQuestionField::Option& option = field.options[j];
            const bool selected = given.contains(option.id);
            optionRows.append({QString::number(j),
                               {option.id, option.label, option.detail, !option.detail.isEmpty(), selected,
                                selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")}});
        }
        AgentChatRowListModel* options = m_options[i];
        options->update(std::move(optionRows));
        const QString title = field.required ? field.title + QStringLiteral(" *") : field.title;
        fieldRows.append(
            {QString::number(i),
             {field.id, title, field.detail, !field.detail.isEmpty(),
              QVariant::fromValue(static_cast<QObject*>(options)), field.options.isEmpty() || field.allowsOther,
              field.secret, placeholder(field), given.isEmpty() ? QString() : given.first()}});
    }
    m_fields->update(std::move(fieldRows));
}

}  // namespace qm
