import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The "Gemini API key" section of the settings sheet: whether a key is stored (the
// key itself is never shown), the provider limit in force, replacing the key after a
// live check, clearing the quota pause after a billing change, and the Live model.
Column {
    id: section

    property var model
    readonly property var notice: model.limitNotice
    readonly property bool busy: model.validating

    objectName: "settings.section.apiKey"
    spacing: 10

    SettingsSectionHeader {
        title: "Gemini API key"
        symbol: "key.fill"
    }
    Row {
        objectName: "settings.gemini.status"
        width: parent.width
        spacing: 8

        Symbol {
            id: statusSymbol
            objectName: "settings.gemini.statusSymbol"
            name: section.model.hasKey ? "checkmark.seal.fill" : section.model.keyKept ? "clock.fill" : "xmark.seal.fill"
            size: Theme.fontFootnote
            color: section.model.hasKey ? Theme.success : section.model.keyKept ? Theme.warning : Theme.danger
        }
        PlainLabel {
            objectName: "settings.gemini.statusText"
            width: parent.width - parent.spacing - statusSymbol.width
            text: section.model.statusText
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
            wrapMode: Text.Wrap
        }
    }
    Row {
        objectName: "settings.gemini.limitNotice"
        width: parent.width
        spacing: 8
        visible: section.notice.headline !== undefined

        Symbol {
            id: noticeSymbol
            objectName: "settings.gemini.limitSymbol"
            name: section.notice.scope === "total" ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill"
            size: Theme.fontFootnote
            color: section.notice.scope === "total" ? Theme.danger : Theme.warning
        }
        Column {
            width: parent.width - parent.spacing - noticeSymbol.width
            spacing: 2

            PlainLabel {
                objectName: "settings.gemini.limitHeadline"
                width: parent.width
                text: section.notice.headline ?? ""
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.DemiBold
                color: Theme.textStrong
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "settings.gemini.limitDetail"
                width: parent.width
                text: section.notice.detail ?? ""
                font.pixelSize: Theme.fontCaption
                color: Theme.textDetail
                wrapMode: Text.Wrap
            }
        }
    }
    Row {
        width: parent.width
        spacing: 8

        TextField {
            objectName: "settings.gemini.keyField"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - parent.spacing - updateButton.width
            text: section.model.newAPIKey
            onTextEdited: section.model.newAPIKey = text
            echoMode: TextInput.Password
            placeholderText: "Paste a new key to replace it"
            placeholderTextColor: Theme.textPlaceholder
            enabled: !section.busy
            font.family: "monospace"
            font.pixelSize: Theme.fontFootnote
            color: Theme.textPrimary
            selectByMouse: true
            leftPadding: 12
            rightPadding: 12
            topPadding: 9
            bottomPadding: 9
            Accessible.name: "New Gemini API key"

            background: Rectangle {
                radius: Theme.settingsFieldRadius
                color: Theme.settingsKeyFieldFill
            }
        }
        SettingsButton {
            id: updateButton
            anchors.verticalCenter: parent.verticalCenter
            identifier: "settings.gemini.updateKey"
            prominent: true
            text: section.busy ? "Checking…" : "Update"
            enabled: section.model.updateEnabled
            accessibleName: section.busy ? "Checking Gemini API key" : "Update Gemini API key"
            help: "Update Gemini API key — verify and save the entered key, then use it for your next request"
            onClicked: section.model.updateKey()
        }
    }
    PlainLabel {
        objectName: "settings.gemini.message"
        width: parent.width
        visible: section.model.keyMessage !== ""
        text: section.model.keyMessage
        font.pixelSize: Theme.fontCaption
        color: section.model.keyMessageIsError ? Theme.errorText : Theme.success
        wrapMode: Text.Wrap
    }
    SettingsButton {
        identifier: "settings.gemini.retryQuota"
        text: "Retry after billing update"
        enabled: section.model.hasKey && !section.busy
        accessibleName: "Retry after billing update"
        help: "Retry after billing update — clear the quota pause for your next request without retrying automatically"
        onClicked: section.model.retryAfterBillingUpdate()
    }
    PlainLabel {
        width: parent.width
        text: "After changing your Gemini project's billing or quota, clear the saved quota pause here. This stops the assistant and keeps your draft. Send a new request to check access again; no request is retried automatically."
        font.pixelSize: Theme.fontCaption
        color: Theme.textTertiary
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 6

        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: "Model:"
            font.pixelSize: Theme.fontCaption
            color: Theme.textCaption
        }
        PlainLabel {
            objectName: "settings.gemini.liveModel"
            anchors.verticalCenter: parent.verticalCenter
            text: section.model.liveModelText
            font.family: "monospace"
            font.pixelSize: Theme.fontCaption
            color: Theme.textBody
        }
        AbstractButton {
            id: redetect
            objectName: "settings.gemini.redetectModel"
            anchors.verticalCenter: parent.verticalCenter
            enabled: !section.busy
            opacity: enabled ? 1 : 0.45
            focusPolicy: Qt.NoFocus
            text: "Re-detect"
            Accessible.name: "Re-detect Gemini voice model"
            onClicked: section.model.redetectModel()

            contentItem: PlainLabel {
                text: redetect.text
                font.pixelSize: Theme.fontCaption
                color: Theme.link
            }
            HelpTip {
                visible: redetect.hovered
                text: "Re-detect Gemini voice model — check the voice models available to your saved key"
            }
        }
    }
}
