import QtQuick

// Stands in place until its view is built; shows nothing.
Item {
    objectName: "imageAnnotation"
}
