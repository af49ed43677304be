import QtQuick
import QtWebEngine

// A browser card's page, driven from C++ (`WebEngineBrowserEngine`): it loads only what
// the card's navigation policy allows, and refuses whatever else a page asks of it.
WebEngineView {
    id: view

    // Media may start without a user gesture.
    property bool automatedMediaPlayback: false

    // A script run by `runScript` ended; `result` is its completion value.
    signal scriptFinished(int token, var result)

    function runScript(script, worldId, token) {
        view.runJavaScript(script, worldId, function (result) {
            view.scriptFinished(token, result)
        })
    }

    objectName: "browserWebView"
    backgroundColor: "transparent"

    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.playbackRequiresUserGesture: !view.automatedMediaPlayback
    settings.dnsPrefetchEnabled: false
    settings.errorPageEnabled: false
    settings.webRTCPublicInterfacesOnly: true
    settings.localContentCanAccessRemoteUrls: false
    settings.localContentCanAccessFileUrls: false
    settings.pluginsEnabled: false
    // Other schemes would hand the address to another program, past the card's policy.
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    onFeaturePermissionRequested: (securityOrigin, feature) => view.grantFeaturePermission(securityOrigin, feature,
                                                                                             false)
    // Not opening it is the refusal.
    onNewWindowRequested: request => {}

    Connections {
        target: view.profile
        function onDownloadRequested(download) {
            download.cancel()
        }
    }
}
