pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Quillmere.UI

// The voice the assistant speaks with, live captions, the language of on-device
// recognition, the models on the computer and wake-phrase listening.
Column {
    id: section

    property var model

    objectName: "settings.section.voice"
    spacing: 10

    SettingsSectionHeader {
        title: "Voice"
        symbol: "waveform"
    }
    SettingsExplanation {
        text: "Quillmere always speaks with this one voice. It never changes unless you change it here."
    }
    Grid {
        id: tiles
        objectName: "settings.voice.grid"
        width: parent.width
        columns: Math.max(1, Math.floor((width + spacing) / (100 + spacing)))
        spacing: 8

        Repeater {
            model: section.model.voices

            AbstractButton {
                id: tile

                required property string modelData
                readonly property bool selected: section.model.voiceName === modelData

                objectName: "settings.voice.select." + modelData
                width: (tiles.width - (tiles.columns - 1) * tiles.spacing) / tiles.columns
                height: 31
                focusPolicy: Qt.NoFocus
                Accessible.name: "Use " + modelData + " voice"
                Accessible.description: selected ? "Selected" : "Not selected"
                onClicked: section.model.chooseVoice(modelData)

                background: Rectangle {
                    radius: Theme.settingsTileRadius
                    color: tile.selected ? Theme.settingsVoiceTileSelected : Theme.settingsVoiceTile
                }
                contentItem: PlainLabel {
                    text: tile.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.Medium
                    color: tile.selected ? Theme.textOnAccent : Theme.textFeature
                }
                HelpTip {
                    visible: tile.hovered
                    text: "Choose " + tile.modelData + " for the next voice session"
                }
            }
        }
    }
    SettingsToggle {
        identifier: "settings.voice.captions"
        width: parent.width
        text: "Show live captions above the voice pill"
        on: section.model.showCaptions
        onSwitched: (value) => section.model.showCaptions = value
    }
    Row {
        spacing: 10

        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: "Local speech language"
            font.pixelSize: Theme.fontFootnote
            color: Theme.textFeature
        }
        ComboBox {
            objectName: "settings.voice.language"
            anchors.verticalCenter: parent.verticalCenter
            width: 220
            focusPolicy: Qt.NoFocus
            model: section.model.localeEntries
            textRole: "text"
            valueRole: "value"
            currentIndex: section.model.localeIndex
            font.pixelSize: Theme.fontFootnote
            Accessible.name: "Local speech language"
            onActivated: (index) => section.model.chooseLocale(index)

            indicator: Symbol {
                x: parent.width - width - 8
                y: (parent.height - height) / 2
                name: "chevron.down"
                size: Theme.fontCaption
                color: Theme.textSecondary
            }
        }
    }
    SettingsExplanation {
        text: "Used by local captions, spoken interruption and wake listening. Availability also depends on downloaded on-device speech support. Gemini conversation can still use other languages."
    }
    Row {
        spacing: 10

        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: "Speech model"
            font.pixelSize: Theme.fontFootnote
            color: Theme.textFeature
        }
        ComboBox {
            objectName: "settings.voice.speechModel"
            anchors.verticalCenter: parent.verticalCenter
            width: 260
            focusPolicy: Qt.NoFocus
            enabled: section.model.speechModelFolder === ""
            model: section.model.speechModelEntries
            textRole: "text"
            valueRole: "value"
            currentIndex: section.model.speechModelIndex
            font.pixelSize: Theme.fontFootnote
            Accessible.name: "Speech model"
            onActivated: (index) => section.model.chooseSpeechModel(index)

            indicator: Symbol {
                x: parent.width - width - 8
                y: (parent.height - height) / 2
                name: "chevron.down"
                size: Theme.fontCaption
                color: Theme.textSecondary
            }
        }
    }
    ProgressBar {
        objectName: "settings.voice.speechModelProgress"
        width: parent.width
        visible: section.model.speechModelProgress >= 0
        from: 0
        to: 1
        value: Math.max(0, section.model.speechModelProgress)
        Accessible.name: "Speech model download"
    }
    PlainLabel {
        objectName: "settings.voice.speechModelStatus"
        width: parent.width
        text: section.model.speechModelStatus
        font.pixelSize: Theme.fontCaption
        font.weight: Font.Medium
        color: Theme.textBodyStrong
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 8

        SettingsButton {
            identifier: "settings.voice.speechModelDownload"
            visible: section.model.speechModelDownloadable
            text: section.model.speechModelDownloadText
            accessibleName: "Download the speech model"
            help: "Fetch the chosen Whisper model from the Hugging Face model hub now"
            onClicked: section.model.downloadSpeechModel()
        }
        SettingsButton {
            identifier: "settings.voice.speechModelFolder"
            text: "Use a model folder…"
            accessibleName: "Use a speech model folder"
            help: "Choose a folder that holds a Whisper model you already have"
            onClicked: modelFolderDialog.open()
        }
        SettingsButton {
            identifier: "settings.voice.speechModelHub"
            visible: section.model.speechModelFolder !== ""
            text: "Use the downloaded model"
            accessibleName: "Use the downloaded speech model"
            help: "Forget the folder and use the model fetched from the model hub"
            onClicked: section.model.chooseSpeechModelFolder("")
        }
    }
    SettingsExplanation {
        text: "Whisper turns what you say into the words Quillmere acts on, on this computer. It downloads from the Hugging Face model hub when you press Download or first use voice; until then, or offline, the basic recogniser hears you."
    }
    FolderDialog {
        id: modelFolderDialog

        title: "Choose a Whisper model folder"
        onAccepted: section.model.chooseSpeechModelFolder(selectedFolder)
    }
    PlainLabel {
        topPadding: 6
        text: "On-device language model"
        font.pixelSize: Theme.fontFootnote
        color: Theme.textFeature
    }
    ProgressBar {
        objectName: "settings.voice.languageModelProgress"
        width: parent.width
        visible: section.model.languageModelProgress >= 0
        from: 0
        to: 1
        value: Math.max(0, section.model.languageModelProgress)
        Accessible.name: "Language model download"
    }
    PlainLabel {
        objectName: "settings.voice.languageModelStatus"
        width: parent.width
        text: section.model.languageModelStatus
        font.pixelSize: Theme.fontCaption
        font.weight: Font.Medium
        color: Theme.textBodyStrong
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 8

        SettingsButton {
            identifier: "settings.voice.languageModelDownload"
            visible: section.model.languageModelDownloadable
            text: section.model.languageModelDownloadText
            accessibleName: "Download the language model"
            help: "Fetch the on-device language model from the Hugging Face model hub now"
            onClicked: section.model.downloadLanguageModel()
        }
        SettingsButton {
            identifier: "settings.voice.languageModelFolder"
            text: "Use a model folder…"
            accessibleName: "Use a language model folder"
            help: "Choose a folder that holds a language model you already have"
            onClicked: languageModelFolderDialog.open()
        }
        SettingsButton {
            identifier: "settings.voice.languageModelHub"
            visible: section.model.languageModelFolder !== ""
            text: "Use the downloaded model"
            accessibleName: "Use the downloaded language model"
            help: "Forget the folder and use the model fetched from the model hub"
            onClicked: section.model.chooseLanguageModelFolder("")
        }
    }
    SettingsExplanation {
        text: "A small language model answers Quillmere's own questions on this computer when the remote model is blocked or out of quota. It downloads from the Hugging Face model hub (about 990 MB) when you press Download or the first time it is needed; until then, or offline, only the remote model answers."
    }
    FolderDialog {
        id: languageModelFolderDialog

        title: "Choose a language model folder"
        onAccepted: section.model.chooseLanguageModelFolder(selectedFolder)
    }
    SettingsToggle {
        identifier: "settings.voice.wake"
        width: parent.width
        text: "Listen for “Hey Quillmere” while voice is off"
        on: section.model.wakeActivationEnabled
        onSwitched: (value) => section.model.wakeActivationEnabled = value
    }
    SettingsExplanation {
        text: "Say “Hey Quillmere”, wait for the assistant to be ready, then speak your command. This keeps your microphone and on-device Speech active while Quillmere is open. Wake audio is not saved or sent to Gemini. Microphone and Speech permissions are required."
    }
    SettingsButton {
        identifier: "settings.voice.retryWake"
        visible: section.model.wakeActivationEnabled
        enabled: !section.model.voiceActive
        text: "Retry local listening"
        accessibleName: "Retry local wake listening"
        help: "Restart on-device listening for Hey Quillmere"
        onClicked: section.model.retryWakeListening()
    }
    PlainLabel {
        objectName: "settings.voice.wakeStatus"
        width: parent.width
        visible: section.model.wakeActivationEnabled
        text: section.model.wakeActivationStatus
        font.pixelSize: Theme.fontCaption
        font.weight: Font.Medium
        color: Theme.textBodyStrong
        wrapMode: Text.Wrap
    }
}
