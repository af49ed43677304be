#include "UI/Cards/ConversationPickerModel.h"

#include <utility>

#include <QQmlEngine>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Cards/ConversationPickerRows.h"
#include "UI/Cards/ConversationPickerSearch.h"
#include "UI/Common/EngineContext.h"

namespace qm {

ConversationPickerModel::ConversationPickerModel(LoadingTexts loadingTexts, QObject* parent)
    : QObject(parent), m_loadingTexts(std::move(loadingTexts)), m_rows(new ConversationPickerRows(this)) {}

ConversationPickerModel::~ConversationPickerModel() {
    // The catalog's last change, as its run is cancelled, must not reach a model half gone.
    if (m_search) disconnect(&m_search->catalog(), nullptr, this, nullptr);
    m_search.reset();
}

void ConversationPickerModel::componentComplete() {
    Clock* clock = &Clock::system();
    if (const QQmlEngine* engine = qmlEngine(this)) {
        if (const EngineContext* context = EngineContext::of(*engine)) clock = &context->clock();
    }
    m_search = std::make_unique<ConversationPickerSearch>(m_canvas, *clock, this);
    connect(&m_search->catalog(), &AgentConversationPickerCatalog::changed, this, [this] { rebuild(); });
    startSearch(Pause::none, Listing::fresh);
}

CanvasViewModel* ConversationPickerModel::canvas() const { return m_canvas; }

void ConversationPickerModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    Q_EMIT canvasChanged();
}

void ConversationPickerModel::setAgent(const QString& agent) {
    if (m_agent == agent) return;
    m_agent = agent;
    Q_EMIT agentChanged();
    scopeChanged();
    startSearch(Pause::none, Listing::fresh);
}

void ConversationPickerModel::setDirectory(const QString& directory) {
    if (m_directory == directory) return;
    m_directory = directory;
    Q_EMIT directoryChanged();
    scopeChanged();
    startSearch(Pause::none, Listing::fresh);
}

void ConversationPickerModel::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    Q_EMIT queryChanged();
    // Typing waits a moment, so that each key does not start a listing of its own.
    startSearch(Pause::debounced, Listing::fresh);
}

bool ConversationPickerModel::isLoading() const { return !m_search || m_search->catalog().isLoading(); }

QString ConversationPickerModel::loadingText() const {
    return m_query.trimmed().isEmpty() ? m_loadingTexts.recent : m_loadingTexts.searching;
}

bool ConversationPickerModel::hasMoreMatches() const { return m_search && m_search->catalog().hasMoreMatches(); }

QString ConversationPickerModel::warning() const {
    return m_search ? DisplayText::singleLine(m_search->catalog().warningText()) : QString();
}

void ConversationPickerModel::refresh() { startSearch(Pause::none, Listing::fresh); }

void ConversationPickerModel::continueSearching() { startSearch(Pause::none, Listing::resumed); }

void ConversationPickerModel::stop() {
    if (m_search) m_search->catalog().stop();
}

void ConversationPickerModel::startSearch(Pause pause, Listing listing) {
    if (!m_search) return;
    m_search->start(m_agent, m_directory, m_query, pause == Pause::debounced, listing == Listing::resumed);
}

}  // namespace qm
