#include "Voice/Live/ReceiptLanguageCatalog.h"

#include <QHash>

#include "Cognition/Questions/ReceiptLanguageDecision.h"

namespace qm::ReceiptLanguageCatalog {

namespace {

// In catalogue order: a translation list holds the same positions.
const QStringList& receiptTitles() {
    static const QStringList titles{
        QStringLiteral("Terminal panel opened"),    QStringLiteral("Terminal was not opened"),
        QStringLiteral("Agent prompt delivered"),   QStringLiteral("Text delivery verified"),
        QStringLiteral("Computer action verified"), QStringLiteral("Control action verified"),
        QStringLiteral("Computer Use complete"),    QStringLiteral("Workspace created"),
        QStringLiteral("Workspace switched"),       QStringLiteral("Workspace removed"),
        QStringLiteral("Screen captured"),          QStringLiteral("Agent task completed"),
        QStringLiteral("Agent task failed")};
    return titles;
}

const QHash<QString, QStringList>& receiptTranslations() {
    static const QHash<QString, QStringList> translations{
        {QStringLiteral("ur"),
         {QStringLiteral("ٹرمینل پینل کھل گیا ہے"), QStringLiteral("ٹرمینل نہیں کھولا گیا"),
          QStringLiteral("ایجنٹ کو ہدایت پہنچا دی گئی ہے"), QStringLiteral("متن کی ترسیل کی تصدیق ہو گئی ہے"),
          QStringLiteral("کمپیوٹر پر کارروائی کی تصدیق ہو گئی ہے"),
          QStringLiteral("کنٹرول کی کارروائی کی تصدیق ہو گئی ہے"),
          QStringLiteral("کمپیوٹر پر مطلوبہ کام مکمل ہو گیا ہے"), QStringLiteral("ورک اسپیس بن گئی ہے"),
          QStringLiteral("ورک اسپیس تبدیل ہو گئی ہے"), QStringLiteral("ورک اسپیس ہٹا دی گئی ہے"),
          QStringLiteral("اسکرین کی تصویر لے لی گئی ہے"), QStringLiteral("ایجنٹ کا کام مکمل ہو گیا ہے"),
          QStringLiteral("ایجنٹ کا کام ناکام ہو گیا ہے")}},
        {QStringLiteral("hi"),
         {QStringLiteral("टर्मिनल पैनल खुल गया है"), QStringLiteral("टर्मिनल नहीं खोला गया"),
          QStringLiteral("एजेंट को निर्देश भेज दिया गया है"), QStringLiteral("पाठ की डिलीवरी सत्यापित है"),
          QStringLiteral("कंप्यूटर पर कार्रवाई सत्यापित है"), QStringLiteral("नियंत्रण की कार्रवाई सत्यापित है"),
          QStringLiteral("कंप्यूटर पर अनुरोधित काम पूरा हो गया है"), QStringLiteral("वर्कस्पेस बन गया है"),
          QStringLiteral("वर्कस्पेस बदल गया है"), QStringLiteral("वर्कस्पेस हटा दिया गया है"),
          QStringLiteral("स्क्रीन की तस्वीर ले ली गई है"), QStringLiteral("एजेंट का काम पूरा हो गया है"),
          QStringLiteral("एजेंट का काम विफल हो गया है")}},
        {QStringLiteral("ar"),
         {QStringLiteral("تم فتح لوحة الطرفية"), QStringLiteral("لم يتم فتح الطرفية"),
          QStringLiteral("تم تسليم التعليمات إلى الوكيل"), QStringLiteral("تم التحقق من تسليم النص"),
          QStringLiteral("تم التحقق من الإجراء على الكمبيوتر"), QStringLiteral("تم التحقق من إجراء التحكم"),
          QStringLiteral("اكتملت المهمة المطلوبة على الكمبيوتر"), QStringLiteral("تم إنشاء مساحة العمل"),
          QStringLiteral("تم تبديل مساحة العمل"), QStringLiteral("تمت إزالة مساحة العمل"),
          QStringLiteral("تم التقاط الشاشة"), QStringLiteral("اكتملت مهمة الوكيل"),
          QStringLiteral("فشلت مهمة الوكيل")}},
        {QStringLiteral("es"),
         {QStringLiteral("Panel de terminal abierto"), QStringLiteral("No se abrió el terminal"),
          QStringLiteral("Instrucción entregada al agente"), QStringLiteral("Entrega del texto verificada"),
          QStringLiteral("Acción en el ordenador verificada"), QStringLiteral("Acción de control verificada"),
          QStringLiteral("La tarea solicitada en el ordenador está completa"),
          QStringLiteral("Espacio de trabajo creado"), QStringLiteral("Espacio de trabajo cambiado"),
          QStringLiteral("Espacio de trabajo eliminado"), QStringLiteral("Pantalla capturada"),
          QStringLiteral("Tarea del agente completada"), QStringLiteral("La tarea del agente falló")}},
        {QStringLiteral("fr"),
         {QStringLiteral("Panneau du terminal ouvert"), QStringLiteral("Le terminal n'a pas été ouvert"),
          QStringLiteral("Instruction transmise à l'agent"), QStringLiteral("Transmission du texte vérifiée"),
          QStringLiteral("Action sur l'ordinateur vérifiée"), QStringLiteral("Action de contrôle vérifiée"),
          QStringLiteral("La tâche demandée sur l'ordinateur est terminée"), QStringLiteral("Espace de travail créé"),
          QStringLiteral("Espace de travail changé"), QStringLiteral("Espace de travail supprimé"),
          QStringLiteral("Capture d'écran effectuée"), QStringLiteral("Tâche de l'agent terminée"),
          QStringLiteral("La tâche de l'agent a échoué")}},
        {QStringLiteral("de"),
         {QStringLiteral("Terminalfenster geöffnet"), QStringLiteral("Das Terminal wurde nicht geöffnet"),
          QStringLiteral("Anweisung an den Agenten übermittelt"), QStringLiteral("Textübermittlung überprüft"),
          QStringLiteral("Aktion auf dem Computer überprüft"), QStringLiteral("Steuerungsaktion überprüft"),
          QStringLiteral("Die angeforderte Computeraufgabe ist abgeschlossen"),
          QStringLiteral("Arbeitsbereich erstellt"), QStringLiteral("Arbeitsbereich gewechselt"),
          QStringLiteral("Arbeitsbereich entfernt"), QStringLiteral("Bildschirm aufgenommen"),
          QStringLiteral("Agentenaufgabe abgeschlossen"), QStringLiteral("Agentenaufgabe fehlgeschlagen")}},
        {QStringLiteral("it"),
         {QStringLiteral("Pannello del terminale aperto"), QStringLiteral("Il terminale non è stato aperto"),
          QStringLiteral("Istruzione consegnata all'agente"), QStringLiteral("Consegna del testo verificata"),
          QStringLiteral("Azione sul computer verificata"), QStringLiteral("Azione di controllo verificata"),
          QStringLiteral("L'attività richiesta sul computer è completata"), QStringLiteral("Spazio di lavoro creato"),
          QStringLiteral("Spazio di lavoro cambiato"), QStringLiteral("Spazio di lavoro rimosso"),
          QStringLiteral("Schermata acquisita"), QStringLiteral("Attività dell'agente completata"),
          QStringLiteral("Attività dell'agente non riuscita")}},
        {QStringLiteral("pt"),
         {QStringLiteral("Painel do terminal aberto"), QStringLiteral("O terminal não foi aberto"),
          QStringLiteral("Instrução entregue ao agente"), QStringLiteral("Entrega do texto verificada"),
          QStringLiteral("Ação no computador verificada"), QStringLiteral("Ação de controle verificada"),
          QStringLiteral("A tarefa solicitada no computador foi concluída"),
          QStringLiteral("Espaço de trabalho criado"), QStringLiteral("Espaço de trabalho alterado"),
          QStringLiteral("Espaço de trabalho removido"), QStringLiteral("Tela capturada"),
          QStringLiteral("Tarefa do agente concluída"), QStringLiteral("A tarefa do agente falhou")}},
        {QStringLiteral("zh"),
         {QStringLiteral("终端面板已打开"), QStringLiteral("终端未打开"), QStringLiteral("指令已发送给代理"),
          QStringLiteral("文本传递已验证"), QStringLiteral("电脑操作已验证"), QStringLiteral("控制操作已验证"),
          QStringLiteral("请求的电脑任务已完成"), QStringLiteral("工作区已创建"), QStringLiteral("工作区已切换"),
          QStringLiteral("工作区已移除"), QStringLiteral("屏幕已截取"), QStringLiteral("代理任务已完成"),
          QStringLiteral("代理任务失败")}},
        {QStringLiteral("ja"),
         {QStringLiteral("ターミナルパネルを開きました"), QStringLiteral("ターミナルは開かれませんでした"),
          QStringLiteral("エージェントに指示を送信しました"), QStringLiteral("テキストの送信を確認しました"),
          QStringLiteral("コンピューターの操作を確認しました"), QStringLiteral("コントロール操作を確認しました"),
          QStringLiteral("依頼されたコンピューターの作業が完了しました"),
          QStringLiteral("ワークスペースを作成しました"), QStringLiteral("ワークスペースを切り替えました"),
          QStringLiteral("ワークスペースを削除しました"), QStringLiteral("画面を撮影しました"),
          QStringLiteral("エージェントの作業が完了しました"), QStringLiteral("エージェントの作業が失敗しました")}},
        {QStringLiteral("ko"),
         {QStringLiteral("터미널 패널을 열었습니다"), QStringLiteral("터미널이 열리지 않았습니다"),
          QStringLiteral("에이전트에게 지시를 전달했습니다"), QStringLiteral("텍스트 전달을 확인했습니다"),
          QStringLiteral("컴퓨터 작업을 확인했습니다"), QStringLiteral("제어 작업을 확인했습니다"),
          QStringLiteral("요청한 컴퓨터 작업이 완료되었습니다"), QStringLiteral("작업 공간을 만들었습니다"),
          QStringLiteral("작업 공간을 전환했습니다"), QStringLiteral("작업 공간을 제거했습니다"),
          QStringLiteral("화면을 캡처했습니다"), QStringLiteral("에이전트 작업이 완료되었습니다"),
          QStringLiteral("에이전트 작업이 실패했습니다")}},
    };
    return translations;
}

}  // namespace

const QStringList& languages() { return ReceiptLanguageDecision::languages(); }

const QStringList& warmOrder() {
    static const QStringList order{
        QStringLiteral("Agent prompt delivered"),  QStringLiteral("Terminal panel opened"),
        QStringLiteral("Text delivery verified"),  QStringLiteral("Computer Use complete"),
        QStringLiteral("Control action verified"), QStringLiteral("Computer action verified"),
        QStringLiteral("Workspace switched"),      QStringLiteral("Agent task completed"),
        QStringLiteral("Screen captured"),         QStringLiteral("Workspace created"),
        QStringLiteral("Agent task failed"),       QStringLiteral("Terminal was not opened"),
        QStringLiteral("Workspace removed")};
    return order;
}

QStringList warmPhrases(const QString& language) {
    if (language == QStringLiteral("en")) return warmOrder();
    const auto found = receiptTranslations().constFind(language);
    if (found == receiptTranslations().cend()) return {};
    QStringList phrases;
    for (const QString& title : warmOrder()) phrases.append(found->at(receiptTitles().indexOf(title)));
    return phrases;
}

std::optional<QString> spokenText(const QString& title, const QString& englishText, const QString& language) {
    if (language == QStringLiteral("en")) return englishText;
    const auto found = receiptTranslations().constFind(language);
    const qsizetype index = receiptTitles().indexOf(title);
    if (found == receiptTranslations().cend() || index < 0) return std::nullopt;
    return found->at(index);
}

}  // namespace qm::ReceiptLanguageCatalog
