import QtQuick
import Quillmere.UI

// The master switch for operating other applications, and the two permissions it needs.
Column {
    id: section

    property var model
    readonly property var permissions: Env.permissions
    readonly property var statuses: permissions ? permissions.statuses : ({})

    objectName: "settings.section.computerUse"
    spacing: 10

    SettingsSectionHeader {
        title: "Computer Use"
        symbol: "cursorarrow.motionlines"
    }
    SettingsToggle {
        identifier: "settings.computerUse.enabled"
        width: parent.width
        text: "Let the Computer Use skill operate computer apps"
        on: section.model.computerControlEnabled
        onSwitched: (value) => section.model.computerControlEnabled = value
    }
    PlainLabel {
        objectName: "settings.computerUse.explanation"
        width: parent.width
        text: "Works with every stable-identity computer app and UI goal—not a fixed app or use-case list. Accessibility provides fast semantic control. When labels are incomplete, visual recovery can inspect the exact app window and continue ordinary navigation."
        font.pixelSize: Theme.fontCaption
        color: Theme.textFaint
        wrapMode: Text.Wrap
    }
    SettingsPermissionStatusRow {
        width: parent.width
        granted: section.statuses["accessibility"] === "granted"
        grantedText: "Ready — Accessibility is on"
        missingText: "Accessibility is required"
        identifier: "settings.computerUse.allowAccessibility"
        accessibleName: "Allow Accessibility for Computer Use"
        help: "Allow Accessibility so Computer Use can operate computer app controls"
        onAllowRequested: section.permissions.request("accessibility")
    }
    SettingsPermissionStatusRow {
        readonly property var recovery: section.permissions ? section.permissions.visualRecovery : ({})

        width: parent.width
        granted: recovery.granted === true
        grantedText: recovery.text || ""
        missingText: recovery.text || "Screen Recording is required for visual recovery"
        buttonText: recovery.buttonTitle || "Allow"
        identifier: "settings.computerUse.allowScreenRecording"
        accessibleName: recovery.accessibleName || "Allow Screen Recording for visual recovery"
        help: recovery.help || "Allow Screen Recording so Computer Use can inspect app windows for visual recovery"
        onAllowRequested: section.permissions.request("screenRecording")
    }
}
