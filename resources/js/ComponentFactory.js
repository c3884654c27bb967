// Creates the dialogs of the pages. The caller passes the main view's root
// (`window`) as the parent, so a dialog is centred on the whole window and
// shown above everything else.

function create(parent, url) {
    var component = Qt.createComponent(url);
    if (component.status !== Component.Ready) {
        // A component that is still loading counts as not ready.
        console.warn("Failed to load component: " + component.errorString());
        return null;
    }
    return component.createObject(parent);
}
