import QtQuick

// Text that may come from outside the application: shown as typed, never as markup,
// so a title holding tags or an image source fetches nothing.
Text {
    textFormat: Text.PlainText
    color: Theme.textPrimary
    font.pixelSize: Theme.fontBody
}
