pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// Every permission the application uses, each as the card onboarding shows.
Column {
    objectName: "settings.section.permissions"
    spacing: 10

    SettingsSectionHeader {
        title: "Permissions"
        symbol: "checkmark.shield.fill"
    }
    SettingsExplanation {
        text: "What Quillmere is allowed to do on this computer. Granted once, they stick across updates."
    }
    Column {
        width: parent.width
        spacing: 8

        Repeater {
            model: ["microphone", "speechRecognition", "screenRecording", "accessibility", "automation"]

            PermissionCard {
                required property string modelData

                width: parent.width
                kind: modelData
            }
        }
    }
}
