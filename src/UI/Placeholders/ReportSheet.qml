import QtQuick
import Quillmere.UI

// Stands in place until the report sheet is built: says so, and closes.
UnavailableSheet {
    objectName: "reportSheet"
    title: "Report an Issue"
    message: "Reporting an issue from Quillmere isn't available yet. Nothing was sent."
    onCloseRequested: Env.root.reportPresenting = false
}
