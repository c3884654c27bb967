import QtQuick 2.15

// The root of the interface, sized to the view by the native side.
MainView {
}
