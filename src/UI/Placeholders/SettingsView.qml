import QtQuick
import Quillmere.UI

// Stands in place until the settings view is built: says so, and closes.
UnavailableSheet {
    objectName: "settingsView"
    title: "Settings"
    message: "Settings aren't available yet. Quillmere keeps using its current settings."
    onCloseRequested: Env.root.showSettings = false
}
