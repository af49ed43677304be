import QtQuick

// Stands in place until the browser view is built: says so inside the card.
UnavailableCardNotice {
    objectName: "browserNode"
    text: "The browser isn't available yet."
}
