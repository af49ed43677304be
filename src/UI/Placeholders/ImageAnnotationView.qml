import QtQuick

// Stands in place until the annotation view is built: says so inside the card.
UnavailableCardNotice {
    objectName: "imageAnnotation"
    text: "Annotating images isn't available yet."
}
