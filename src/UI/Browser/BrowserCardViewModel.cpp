#include "UI/Browser/BrowserCardViewModel.h"

#include <QQuickItem>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

BrowserCardViewModel::BrowserCardViewModel(QObject* parent) : QObject(parent) {}

BrowserCardViewModel::~BrowserCardViewModel() = default;

CanvasViewModel* BrowserCardViewModel::canvas() const { return m_canvas.data(); }

void BrowserCardViewModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    rebind();
}

QString BrowserCardViewModel::nodeID() const {
    return m_nodeID.isNull() ? QString() : m_nodeID.toString(QUuid::WithoutBraces);
}

void BrowserCardViewModel::setNodeID(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id == m_nodeID) return;
    m_nodeID = id;
    rebind();
}

CanvasStore* BrowserCardViewModel::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

void BrowserCardViewModel::rebind() {
    std::shared_ptr<BrowserNodeModel> model;
    if (CanvasStore* canvas = store(); canvas && !m_nodeID.isNull()) {
        if (const std::optional<CanvasNode> node = canvas->node(m_nodeID)) {
            if (const auto* browser = std::get_if<BrowserNodeContent>(&node->content)) model = browser->model;
        }
    }
    bindModel(std::move(model));
}

void BrowserCardViewModel::setModel(std::shared_ptr<BrowserNodeModel> model) { bindModel(std::move(model)); }

void BrowserCardViewModel::bindModel(std::shared_ptr<BrowserNodeModel> model) {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_model = std::move(model);
    if (BrowserNodeModel* bound = m_model.get())
        m_connections.append(connect(bound, &BrowserNodeModel::changed, this, &BrowserCardViewModel::modelChanged));
    // A card shown afresh starts from the model's address, focus or not.
    setFieldText(m_model ? m_model->addressText() : QString());
    Q_EMIT bindingChanged();
    Q_EMIT changed();
}

void BrowserCardViewModel::modelChanged() {
    // What the user is typing is never overwritten.
    if (m_model && !m_fieldFocused) setFieldText(m_model->addressText());
    Q_EMIT changed();
}

bool BrowserCardViewModel::hasPage() const { return webItem() != nullptr; }
QString BrowserCardViewModel::pageTitle() const { return m_model ? m_model->pageTitle() : QString(); }
bool BrowserCardViewModel::isLoading() const { return m_model && m_model->isLoading(); }
bool BrowserCardViewModel::canGoBack() const { return m_model && m_model->canGoBack(); }
bool BrowserCardViewModel::canGoForward() const { return m_model && m_model->canGoForward(); }
QString BrowserCardViewModel::addressRefusal() const { return m_model ? m_model->addressRefusal() : QString(); }

QString BrowserCardViewModel::pageProblem() const {
    if (!m_model) return {};
    if (!m_model->engine()) return BrowserEngine::unavailableReason().value_or(QString());
    if (m_model->isLoading() || !m_model->unreachableReason()) return {};
    QString problem = QStringLiteral("This page can't be reached.");
    if (const QString detail = m_model->unreachableReason()->trimmed(); !detail.isEmpty())
        problem += QStringLiteral(" ") + detail;
    return problem;
}

void BrowserCardViewModel::setFieldText(const QString& text) {
    if (m_fieldText == text) return;
    m_fieldText = text;
    Q_EMIT fieldTextChanged();
}

void BrowserCardViewModel::setFieldFocused(bool focused) {
    if (m_fieldFocused == focused) return;
    m_fieldFocused = focused;
    Q_EMIT fieldFocusedChanged();
}

QQuickItem* BrowserCardViewModel::webItem() const {
    BrowserEngine* engine = m_model ? m_model->engine() : nullptr;
    return engine ? qobject_cast<QQuickItem*>(engine->visualItem()) : nullptr;
}

// The controls' results are not shown: the model's published state says what happened.
void BrowserCardViewModel::goBack() {
    if (m_model) (void)m_model->goBack(nullptr);
}

void BrowserCardViewModel::goForward() {
    if (m_model) (void)m_model->goForward(nullptr);
}

void BrowserCardViewModel::reload() {
    if (m_model) (void)m_model->reload(nullptr);
}

void BrowserCardViewModel::submitAddress() {
    setFieldFocused(false);
    if (!m_model) return;
    // A refusal is the model's to word; an empty field only shows the page's address again.
    if (!m_model->navigate(m_fieldText, nullptr)) setFieldText(m_model->addressText());
}

}  // namespace qm
