import QtQuick

// Stands in place until the thumbnail view is built: says so inside the card.
UnavailableCardNotice {
    objectName: "captureThumbnail"
    text: "The capture preview isn't available yet."
}
